/*
 * Builds a deterministic JSON text shaped like a paged list of account records. A fixed-seed
 * xorshift generator picks the tokens, ids, categories, names, counts and lists. Records are
 * appended until the text reaches the requested size, then the paging object closes it. The same
 * size always yields the same text.
 */
#include "GraphDocument.h"

#include <cstdint>

namespace {

struct Random {
    // The seed must stay nonzero: a xorshift state of zero maps to zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Reduces modulo n, so n must be nonzero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// The doubled backslashes put backslash-u escapes into the JSON text itself, so each parser has to
// decode them.
const char *const kCategories[] = {"Photographer", "Local business", "Art gallery", "Travel company",
                                   "Community", "Camera/Photo", "Artist", "Caf\\u00e9"};
const char *const kWords[] = {"Studio", "Light", "North", "Harbour", "Gallery", "Frames", "Atelier",
                              "M\\u00fcller", "Lumi\\u00e8re", "Photo", "Club", "Sunrise"};
const char *const kTasks[] = {"ANALYZE", "ADVERTISE", "MODERATE", "CREATE_CONTENT", "MANAGE"};
const char *const kPerms[] = {"ADMINISTER", "EDIT_PROFILE", "CREATE_CONTENT", "MODERATE_CONTENT",
                              "CREATE_ADS", "BASIC_ADMIN"};
const char kTokenChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

std::string makeGraphAccountsDocument(std::size_t bytes)
{
    Random r;
    std::string s = "{\"data\":[";
    bool first = true;
    // Whole records are added while the text is short of the target, so the result overshoots by
    // up to one record plus the closing paging tail.
    while (s.size() < bytes) {
        if (!first)
            s += ',';
        first = false;
        std::string token = "EAAB";
        // Subtracting one from sizeof leaves out the terminating NUL, so only the 62 letters and
        // digits are drawn.
        for (int i = 0; i < 180; ++i)
            token += kTokenChars[r.below(sizeof kTokenChars - 1)];
        // below returns 0 to 899999999999999, so each id has exactly 15 digits.
        const std::string id = std::to_string(100000000000000ull + r.below(900000000000000ull));
        s += "{\"access_token\":\"" + token + "\",";
        s += "\"category\":\"" + std::string(kCategories[r.below(std::size(kCategories))]) + "\",";
        s += "\"category_list\":[{\"id\":\"" + std::to_string(2200 + r.below(900000)) + "\",\"name\":\"" +
             kCategories[r.below(std::size(kCategories))] + "\"}],";
        s += "\"name\":\"" + std::string(kWords[r.below(std::size(kWords))]) + " " +
             kWords[r.below(std::size(kWords))] + " " + kWords[r.below(std::size(kWords))] + "\",";
        s += "\"id\":\"" + id + "\",";
        s += "\"fan_count\":" + std::to_string(r.below(250000)) + ",";
        s += "\"rating\":" + std::to_string(1 + r.below(4)) + "." + std::to_string(r.below(10)) + ",";
        s += "\"is_published\":" + std::string(r.below(5) ? "true" : "false") + ",";
        s += "\"tasks\":[";
        // Each list is a prefix of its table with a random length of 1 up to every entry, so no
        // value repeats within a list.
        const std::size_t tasks = 1 + r.below(std::size(kTasks));
        for (std::size_t i = 0; i < tasks; ++i)
            s += std::string(i ? "," : "") + "\"" + kTasks[i] + "\"";
        s += "],\"perms\":[";
        const std::size_t perms = 1 + r.below(std::size(kPerms));
        for (std::size_t i = 0; i < perms; ++i)
            s += std::string(i ? "," : "") + "\"" + kPerms[i] + "\"";
        s += "]}";
    }
    s += "],\"paging\":{\"cursors\":{\"before\":\"QVFIUmR4c2ZA\",\"after\":\"QVFIUkZAtWjBy\"}}}";
    return s;
}
