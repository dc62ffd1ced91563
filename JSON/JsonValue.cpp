/*
 * Implements the 16-byte JSON node. Factory functions write a payload into the raw bytes plus a
 * tag that says how to read it, and accessors decode the payload by that tag. Arrays and
 * dictionaries keep their nodes in one malloc'd block, behind a 16-byte Block header that records
 * size and capacity. append, set and remove grow and shift that block with byte copies, relying on
 * nodes being movable that way. The parser hands finished children to adoptArray and
 * adoptDictionary, which take their bytes over and fold duplicate keys. Release, copy and equality
 * each run their own work list instead of recursing.
 */
#include "JsonValue.h"

#include "OxJsonProxy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using ProxyRef = std::shared_ptr<const OxJsonProxy>;

// Every block and long string comes from malloc, so it can be freed with free and resized with
// realloc in grow. Failure is turned into std::bad_alloc rather than a null return.
void *allocate(std::size_t n)
{
    void *p = std::malloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The size check comes first, so memcmp never reads past the shorter view.
bool sameBytes(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Hashes the bytes one at a time, with the length mixed into the seed. The final multiply makes
// both the top byte (used by the dictionary filter) and the low bits (used by the hash table)
// depend on every byte.
std::uint64_t hashBytes(std::string_view s)
{
    std::uint64_t h = 1469598103934665603ull ^ s.size();
    for (unsigned char ch : s)
        h = (h ^ ch) * 1099511628211ull;
    return h * 0x9E3779B97F4A7C15ull; // spread into the top bits
}

} // namespace

// The tag is set to Null before copying because copyFrom's string path goes through
// setStringBytes, which releases whatever the current tag says this node owns.
JsonValue::JsonValue(const JsonValue &other)
{
    tag_ = Tag::Null;
    copyFrom(other);
}

// A plain byte copy is a valid move because nodes hold no pointers to themselves. Leaving the
// source Null makes its destructor a no-op, so the payload is freed only once.
JsonValue::JsonValue(JsonValue &&other) noexcept
{
    std::memcpy(raw_, other.raw_, sizeof raw_);
    tag_ = other.tag_;
    other.tag_ = Tag::Null;
}

// Copying into a temporary first means a throwing copy leaves this node unchanged. It also keeps
// it correct when `other` is a child of this node, since the old tree is released only after the
// copy exists.
JsonValue &JsonValue::operator=(const JsonValue &other)
{
    if (this != &other) {
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    if (this != &other) {
        // Release after taking over: `other` may live inside this tree.
        JsonValue old;
        std::memcpy(old.raw_, raw_, sizeof raw_);
        old.tag_ = tag_;
        std::memcpy(raw_, other.raw_, sizeof raw_);
        tag_ = other.tag_;
        // `other` becomes Null before `old` is destroyed at the end of the block. Otherwise the
        // payload just taken over could be freed through `other` as well.
        other.tag_ = Tag::Null;
    }
    return *this;
}

// The null pointer written after the tag doubles as an empty block for Array and Dictionary.
// size() and arrayItems() treat a null block as zero elements.
void JsonValue::clearTo(Tag tag) noexcept
{
    if (tag_ >= Tag::FirstOwning)
        release();
    tag_ = tag;
    put<void *>(0, nullptr);
}

void JsonValue::release() noexcept
{
    auto releaseLeaf = [](JsonValue &v) {
        switch (v.tag_) {
        case Tag::BigDecimal: delete v.get<OxDecimal *>(0); break;
        case Tag::LongString: std::free(v.get<char *>(0)); break;
        case Tag::Proxy: delete v.get<ProxyRef *>(0); break;
        default: break;
        }
    };
    // Non-container owners free a single allocation: a heap decimal, a malloc'd long string, or a
    // heap shared_ptr whose deletion drops one reference.
    if (tag_ != Tag::Array && tag_ != Tag::Dictionary) {
        releaseLeaf(*this);
        tag_ = Tag::Null;
        return;
    }
    // Containers are freed from a work list rather than by recursion. The
    // list is threaded through the blocks being freed (their pad and
    // capacity are no longer needed), so freeing never allocates: a tree
    // dropped because memory ran out can always be released.
    Block *pending = block();
    // The capacity field is reused as a flag, 1 for a dictionary, because a dictionary block holds
    // twice as many nodes as its size says.
    if (pending) {
        pending->pad = 0;
        pending->capacity = tag_ == Tag::Dictionary;
    }
    tag_ = Tag::Null;
    while (pending) {
        Block *b = pending;
        // Pops the head of the list. Child blocks found below are pushed onto it, so the whole
        // tree drains in one loop, however deep.
        pending = reinterpret_cast<Block *>(static_cast<std::uintptr_t>(b->pad));
        const bool isDict = b->capacity != 0;
        JsonValue *nodes = reinterpret_cast<JsonValue *>(b + 1);
        // A dictionary of 3 members is walked as 6 nodes: key, value, key, value, and so on. Keys
        // are strings, so they take the leaf path.
        const std::size_t n = std::size_t(b->size) * (isDict ? 2 : 1);
        for (std::size_t i = 0; i < n; ++i) {
            JsonValue &v = nodes[i];
            if (v.tag_ == Tag::Array || v.tag_ == Tag::Dictionary) {
                if (Block *child = v.block()) {
                    child->pad = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pending));
                    child->capacity = v.tag_ == Tag::Dictionary;
                    pending = child;
                }
            } else {
                releaseLeaf(v);
            }
        }
        std::free(b);
    }
}

// Called only on a node whose tag is already Null, so nothing is leaked. Each container copied is
// pushed as a from/to pair, and its children are copied when the pair is popped. Depth therefore
// costs vector growth, not stack.
void JsonValue::copyFrom(const JsonValue &other)
{
    // Copies one node; a container gets a block of the same size whose
    // contents are filled from the work list below.
    struct Pending {
        const Block *from;
        Block *to;
        bool isDict;
    };
    std::vector<Pending> pending;
    auto copyNode = [&pending](const JsonValue &src, JsonValue &dst) {
        switch (src.tag_) {
        case Tag::BigDecimal:
            dst.put<OxDecimal *>(0, new OxDecimal(*src.get<OxDecimal *>(0)));
            break;
        case Tag::LongString: {
            // The destination may be an uninitialised slot in a new block. Its tag is cleared so
            // setStringBytes does not release garbage.
            dst.tag_ = Tag::Null;
            std::string_view s = src.stringValue();
            dst.setStringBytes(s.data(), s.size());
            break;
        }
        case Tag::Proxy: dst.put<ProxyRef *>(0, new ProxyRef(*src.get<ProxyRef *>(0))); break;
        case Tag::Array:
        case Tag::Dictionary: {
            const Block *from = src.block();
            Block *to = nullptr;
            if (from && from->size) {
                const bool isDict = src.tag_ == Tag::Dictionary;
                const std::size_t n = std::size_t(from->size) * (isDict ? 2 : 1);
                to = static_cast<Block *>(allocate(sizeof(Block) + n * sizeof(JsonValue)));
                to->size = 0; // raised once filled, so a half copy is never walked
                // The copy is sized exactly to the source's element count, not its capacity. An
                // empty source gets a null block.
                to->capacity = from->size;
                pending.push_back({from, to, isDict});
            }
            dst.put<Block *>(0, to);
            break;
        }
        default: std::memcpy(dst.raw_, src.raw_, sizeof raw_); break;
        }
        dst.tag_ = src.tag_;
    };
    copyNode(other, *this);
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        const JsonValue *from = reinterpret_cast<const JsonValue *>(p.from + 1);
        JsonValue *to = reinterpret_cast<JsonValue *>(p.to + 1);
        const std::size_t n = std::size_t(p.from->size) * (p.isDict ? 2 : 1);
        for (std::size_t i = 0; i < n; ++i)
            copyNode(from[i], to[i]);
        p.to->size = p.from->size;
    }
}

// Strings of 0 to 14 bytes live inline, with the length in byte 14. For example, 14 bytes stay
// inline, while 15 bytes go to a malloc'd buffer whose length is stored at offset 8 as 32 bits.
// Any owned payload is released first, so the call also works as a replace.
void JsonValue::setStringBytes(const char *p, std::size_t n)
{
    if (tag_ >= Tag::FirstOwning)
        release();
    if (n <= 14) {
        std::memcpy(raw_, p, n);
        raw_[14] = static_cast<unsigned char>(n);
        tag_ = Tag::ShortString;
        return;
    }
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("JSON string longer than 4 GiB");
    char *copy = static_cast<char *>(allocate(n));
    std::memcpy(copy, p, n);
    put<char *>(0, copy);
    put<std::uint32_t>(8, static_cast<std::uint32_t>(n));
    tag_ = Tag::LongString;
}

JsonValue JsonValue::boolean(bool value)
{
    JsonValue v;
    v.tag_ = value ? Tag::True : Tag::False;
    return v;
}

JsonValue JsonValue::string(std::string_view utf8)
{
    return adoptString(utf8.data(), utf8.size());
}

// A mantissa that fits 64 bits is split into inline fields (mantissa, exponent at 8, sign at 10).
// A larger one is kept as a heap copy.
JsonValue JsonValue::adoptDecimal(const OxDecimal &d)
{
    JsonValue v;
    if (d.mantissa_ <= std::numeric_limits<std::uint64_t>::max()) {
        v.put<std::uint64_t>(0, static_cast<std::uint64_t>(d.mantissa_));
        v.put<std::int16_t>(8, d.exponent_);
        v.put<bool>(10, d.negative_);
        v.tag_ = Tag::SmallDecimal;
    } else {
        v.put<OxDecimal *>(0, new OxDecimal(d));
        v.tag_ = Tag::BigDecimal;
    }
    return v;
}

JsonValue JsonValue::number(const OxDecimal &value) { return adoptDecimal(value); }

JsonValue JsonValue::number(std::int64_t value)
{
    JsonValue v;
    v.put<std::int64_t>(0, value);
    v.tag_ = Tag::Integer;
    return v;
}

JsonValue JsonValue::number(double value)
{
    JsonValue v;
    v.put<double>(0, value);
    v.tag_ = Tag::Real;
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.clearTo(Tag::Array);
    return v;
}

JsonValue JsonValue::dictionary()
{
    JsonValue v;
    v.clearTo(Tag::Dictionary);
    return v;
}

JsonValue JsonValue::proxy(std::shared_ptr<const OxJsonProxy> object)
{
    JsonValue v;
    v.put<ProxyRef *>(0, new ProxyRef(std::move(object)));
    v.tag_ = Tag::Proxy;
    return v;
}

// Collapses the internal tags into public types, for example all four numeric encodings into
// Number. The final return is reached only for a tag outside the listed ones.
JsonValue::Type JsonValue::type() const
{
    switch (tag_) {
    case Tag::Null: return Type::Null;
    case Tag::False:
    case Tag::True: return Type::Boolean;
    case Tag::SmallDecimal:
    case Tag::BigDecimal:
    case Tag::Integer:
    case Tag::Real: return Type::Number;
    case Tag::ShortString:
    case Tag::LongString: return Type::String;
    case Tag::Array: return Type::Array;
    case Tag::Dictionary: return Type::Dictionary;
    case Tag::Proxy: return Type::Proxy;
    }
    return Type::Null;
}

std::string_view JsonValue::stringValue() const
{
    if (tag_ == Tag::ShortString)
        return {reinterpret_cast<const char *>(raw_), raw_[14]};
    if (tag_ == Tag::LongString)
        return {get<const char *>(0), get<std::uint32_t>(8)};
    return {};
}

// Real goes through std::to_chars, which gives the shortest text that reads back to the same
// double, so 0.1 becomes the decimal 0.1 and not its binary expansion. Non-finite values, text
// that fromString rejects, False and non-numbers all give a zero decimal.
OxDecimal JsonValue::decimalValue() const
{
    switch (tag_) {
    case Tag::SmallDecimal: {
        OxDecimal d;
        d.mantissa_ = get<std::uint64_t>(0);
        d.exponent_ = get<std::int16_t>(8);
        d.negative_ = get<bool>(10);
        return d;
    }
    case Tag::BigDecimal: return *get<OxDecimal *>(0);
    case Tag::Integer: return OxDecimal(get<std::int64_t>(0));
    case Tag::Real: {
        const double d = get<double>(0);
        if (!std::isfinite(d))
            return OxDecimal();
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        return OxDecimal::fromString(std::string_view(buf, std::size_t(r.ptr - buf)))
            .value_or(OxDecimal());
    }
    case Tag::True: return OxDecimal(1);
    default: return OxDecimal();
    }
}

// For Real, NaN gives 0. The constant 9223372036854775807.0 rounds to 2^63 as a double, so any
// value at or above 2^63 saturates to the maximum. Otherwise the cast truncates toward zero, so
// -2.7 gives -2.
std::int64_t JsonValue::toInt64() const
{
    switch (tag_) {
    case Tag::Integer: return get<std::int64_t>(0);
    case Tag::Real: {
        const double d = get<double>(0);
        if (std::isnan(d))
            return 0;
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    case Tag::SmallDecimal:
        // Fast path: an inline decimal with exponent 0 whose mantissa fits int64 needs no
        // OxDecimal. Anything else, such as 15e-1, goes through decimalValue and truncates there.
        if (get<std::int16_t>(8) == 0) {
            const std::uint64_t m = get<std::uint64_t>(0);
            const bool neg = get<bool>(10);
            if (m <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return neg ? -std::int64_t(m) : std::int64_t(m);
        }
        return decimalValue().toInt64();
    default: return decimalValue().toInt64();
    }
}

// Integer and Real are read directly. Every other tag goes through decimalValue, so non-numbers
// give 0.
double JsonValue::toDouble() const
{
    if (tag_ == Tag::Real)
        return get<double>(0);
    if (tag_ == Tag::Integer)
        return static_cast<double>(get<std::int64_t>(0));
    return decimalValue().toDouble();
}

const std::shared_ptr<const OxJsonProxy> *JsonValue::proxyObject() const
{
    return tag_ == Tag::Proxy ? get<ProxyRef *>(0) : nullptr;
}

// Counts members for a dictionary, not key and value nodes. An empty container may have no block
// at all.
std::size_t JsonValue::size() const
{
    if (tag_ != Tag::Array && tag_ != Tag::Dictionary)
        return 0;
    const Block *b = block();
    return b ? b->size : 0;
}

// The nodes start right after the 16-byte Block header, which keeps them aligned like the header.
// The same address is read as members for a dictionary.
JsonValue *JsonValue::arrayItems() const
{
    Block *b = block();
    return b ? reinterpret_cast<JsonValue *>(b + 1) : nullptr;
}

JsonMember *JsonValue::dictMembers() const
{
    Block *b = block();
    return b ? reinterpret_cast<JsonMember *>(b + 1) : nullptr;
}

std::span<JsonValue> JsonValue::items()
{
    if (tag_ != Tag::Array)
        return {};
    return {arrayItems(), size()};
}

std::span<const JsonValue> JsonValue::items() const
{
    if (tag_ != Tag::Array)
        return {};
    return {arrayItems(), size()};
}

// Returns a pointer into the block. A later append or set can realloc the block and leave that
// pointer dangling.
JsonValue *JsonValue::at(std::size_t index)
{
    return tag_ == Tag::Array && index < size() ? arrayItems() + index : nullptr;
}

const JsonValue *JsonValue::at(std::size_t index) const
{
    return tag_ == Tag::Array && index < size() ? arrayItems() + index : nullptr;
}

// itemSize is 16 for array items and 32 for dictionary members, so capacity is always counted in
// elements. Capacity runs 8, 16, 32 and so on, and the call does nothing while free slots remain.
// If it throws, the block and its contents are unchanged.
void JsonValue::grow(std::size_t itemSize)
{
    Block *b = block();
    if (b && b->size < b->capacity)
        return;
    const std::size_t capacity = b ? std::size_t(b->capacity) * 2 : 8;
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("JSON container too large");
    // Nodes hold no pointers to themselves, so moving their bytes is a move.
    void *p = std::realloc(static_cast<void *>(b), sizeof(Block) + capacity * itemSize);
    if (!p)
        throw std::bad_alloc();
    Block *nb = static_cast<Block *>(p);
    if (!b)
        nb->size = 0;
    nb->capacity = static_cast<std::uint32_t>(capacity);
    put<Block *>(0, nb);
}

void JsonValue::append(JsonValue value)
{
    if (tag_ != Tag::Array)
        clearTo(Tag::Array);
    grow(sizeof(JsonValue));
    Block *b = block();
    // The slot past size is raw memory, so the value is move-constructed into it with placement
    // new. size is raised only afterwards.
    new (arrayItems() + b->size) JsonValue(std::move(value));
    ++b->size;
}

std::span<JsonMember> JsonValue::members()
{
    if (tag_ != Tag::Dictionary)
        return {};
    return {dictMembers(), size()};
}

std::span<const JsonMember> JsonValue::members() const
{
    if (tag_ != Tag::Dictionary)
        return {};
    return {dictMembers(), size()};
}

// A linear scan in insertion order that compares raw bytes. It returns the first match, which is
// the only one for dictionaries built by set or adoptDictionary.
JsonValue *JsonValue::find(std::string_view key)
{
    for (JsonMember &m : members())
        if (sameBytes(m.key(), key))
            return &m.value_;
    return nullptr;
}

const JsonValue *JsonValue::find(std::string_view key) const
{
    // The cast only reuses the lookup; find does not modify the node.
    return const_cast<JsonValue *>(this)->find(key);
}

std::string_view JsonValue::stringForKey(std::string_view key) const
{
    const JsonValue *v = find(key);
    return v ? v->stringValue() : std::string_view();
}

void JsonValue::set(std::string_view key, JsonValue value)
{
    if (tag_ != Tag::Dictionary)
        clearTo(Tag::Dictionary);
    // Replacing in place keeps the member's original position, so the written order stays stable.
    if (JsonValue *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // The key is copied into its own node before grow. grow may realloc the block, which moves
    // inline short keys that `key` could be viewing.
    JsonValue keyNode = string(key);
    grow(sizeof(JsonMember));
    Block *b = block();
    JsonMember *m = dictMembers() + b->size;
    new (&m->key_) JsonValue(std::move(keyNode));
    new (&m->value_) JsonValue(std::move(value));
    ++b->size;
}

// Destroys the matching pair, then slides the later members down one slot with a byte move,
// keeping order. Cost is linear in the number of members after it.
bool JsonValue::remove(std::string_view key)
{
    std::span<JsonMember> all = members();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!sameBytes(all[i].key(), key))
            continue;
        all[i].key_.~JsonValue();
        all[i].value_.~JsonValue();
        std::memmove(static_cast<void *>(&all[i]), &all[i + 1],
                     (all.size() - i - 1) * sizeof(JsonMember));
        --block()->size;
        return true;
    }
    return false;
}

// Takes over the nodes by byte copy. The caller must treat the sources as raw memory and not
// destroy them, or their payloads would be freed twice. A count of zero gives an array with no
// block.
JsonValue JsonValue::adoptArray(JsonValue *nodes, std::size_t count)
{
    JsonValue v;
    v.tag_ = Tag::Array;
    v.put<Block *>(0, nullptr);
    if (count == 0)
        return v;
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("JSON container too large");
    Block *b = static_cast<Block *>(allocate(sizeof(Block) + count * sizeof(JsonValue)));
    b->size = b->capacity = static_cast<std::uint32_t>(count);
    std::memcpy(static_cast<void *>(b + 1), nodes, count * sizeof(JsonValue));
    v.put<Block *>(0, b);
    return v;
}

JsonValue JsonValue::adoptDictionary(JsonValue *pairs, std::size_t count)
{
    // A later member with the same key replaces the earlier one's value; the
    // member keeps its first position. Duplicates are rare, so the check is
    // made cheap for the common object sizes and stays linear for huge ones.
    JsonMember *members = reinterpret_cast<JsonMember *>(pairs);
    // `out` counts the members kept so far. Kept members are compacted in place at the front of
    // `pairs`, in order of first appearance.
    std::size_t out = 0;
    // The later value is moved into the kept member, and the later pair is destroyed. Its
    // moved-from value is Null, so only its key is actually freed.
    auto takeOver = [&](std::size_t into, std::size_t from) {
        members[into].value_ = std::move(members[from].value_);
        members[from].value_.~JsonValue();
        members[from].key_.~JsonValue();
    };
    // The slot copied from is not destroyed. Its bytes now belong to position `out`, and it is
    // either overwritten later or ignored.
    auto keep = [&](std::size_t from) {
        if (out != from)
            std::memcpy(static_cast<void *>(&members[out]), &members[from], sizeof(JsonMember));
        ++out;
    };
    auto findKept = [&](std::string_view key) {
        std::size_t i = 0;
        while (i < out && !sameBytes(members[i].key(), key))
            ++i;
        return i;
    };
    if (count <= 8) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = findKept(members[j].key());
            if (i < out)
                takeOver(i, j);
            else
                keep(j);
        }
    } else if (count <= 64) {
        // A 256-bit filter of the kept keys' hashes: only a key whose bit is
        // already set is compared with the others.
        std::uint64_t seen[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < count; ++j) {
            const std::string_view key = members[j].key();
            // The top 8 bits of the hash pick one of 256 filter bits. For example, 200 selects
            // word 3 (200 >> 6), bit 8 (200 & 63). A clear bit proves the key is new; a set bit
            // may be a false hit, so findKept decides.
            const unsigned bit = static_cast<unsigned>(hashBytes(key) >> 56);
            const std::uint64_t mask = std::uint64_t(1) << (bit & 63);
            std::size_t i = out;
            if (seen[bit >> 6] & mask)
                i = findKept(key);
            seen[bit >> 6] |= mask;
            if (i < out)
                takeOver(i, j);
            else
                keep(j);
        }
    } else {
        // Open addressing with linear probing at a load of at most one half. For example, 100
        // members: 128 < 200, so the table is 256 slots. The size is a power of two so that
        // masking replaces modulo.
        std::size_t tableSize = 128;
        while (tableSize < count * 2)
            tableSize *= 2;
        // Storing index + 1 lets 0 mean an empty slot, because index 0 is a valid kept member.
        std::vector<std::uint32_t> table(tableSize, 0); // kept index + 1
        for (std::size_t j = 0; j < count; ++j) {
            const std::string_view key = members[j].key();
            std::size_t slot = hashBytes(key) & (tableSize - 1);
            while (table[slot] && !sameBytes(members[table[slot] - 1].key(), key))
                slot = (slot + 1) & (tableSize - 1);
            if (table[slot]) {
                takeOver(table[slot] - 1, j);
            } else {
                table[slot] = static_cast<std::uint32_t>(out + 1);
                keep(j);
            }
        }
    }
    // The kept pairs are adopted as 2·out plain nodes. The header is then rewritten to count
    // members, and the tag is changed to Dictionary.
    JsonValue v = adoptArray(pairs, out * 2);
    if (Block *b = v.block())
        b->size = b->capacity = static_cast<std::uint32_t>(out);
    v.tag_ = Tag::Dictionary;
    return v;
}

// Walks both trees with an explicit stack of node pairs. It returns false at the first mismatch in
// type, value or size.
bool operator==(const JsonValue &a, const JsonValue &b)
{
    using Tag = JsonValue::Tag;
    std::vector<std::pair<const JsonValue *, const JsonValue *>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->type() != y->type())
            return false;
        switch (x->type()) {
        case JsonValue::Type::Null: break;
        case JsonValue::Type::Boolean:
            if (x->tag_ != y->tag_)
                return false;
            break;
        case JsonValue::Type::Number:
            // Two doubles compare directly. Any other pair of numbers compares through
            // decimalValue, so Integer 1 equals an inline decimal 1, and Real 0.5 equals the
            // decimal 5e-1.
            if (x->tag_ == Tag::Real && y->tag_ == Tag::Real) {
                if (x->get<double>(0) != y->get<double>(0))
                    return false;
            } else if (x->decimalValue() != y->decimalValue()) {
                return false;
            }
            break;
        case JsonValue::Type::String:
            if (x->stringValue() != y->stringValue())
                return false;
            break;
        case JsonValue::Type::Array: {
            auto xs = x->items(), ys = y->items();
            if (xs.size() != ys.size())
                return false;
            for (std::size_t i = 0; i < xs.size(); ++i)
                pending.emplace_back(&xs[i], &ys[i]);
            break;
        }
        case JsonValue::Type::Dictionary: {
            auto xs = x->members(), ys = y->members();
            if (xs.size() != ys.size())
                return false;
            for (std::size_t i = 0; i < xs.size(); ++i) {
                // Members in the same position are checked first, which is the common case. Only a
                // key mismatch falls back to a linear find in `y`. With equal sizes and unique
                // keys, every key of `x` found in `y` means the key sets match.
                const JsonValue *other = xs[i].key() == ys[i].key() ? &ys[i].value()
                                                                    : y->find(xs[i].key());
                if (!other)
                    return false;
                pending.emplace_back(&xs[i].value(), other);
            }
            break;
        }
        case JsonValue::Type::Proxy:
            // Proxies are equal only when they point to the same object. Their contents are never
            // compared.
            if (x->proxyObject()->get() != y->proxyObject()->get())
                return false;
            break;
        }
    }
    return true;
}
