#pragma once

#include <cstddef>
#include <string>

// A reply shaped like the Graph API's /me/accounts: page records with ids,
// names, categories, access tokens and permission lists, about `bytes` long.
// Deterministic, so that every run measures the same text.
std::string makeGraphAccountsDocument(std::size_t bytes = 1 << 20);
