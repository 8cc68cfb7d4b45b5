/*
 * Implements trimming and full case mapping over UTF-8 text. map_case walks the input once,
 * shifting ASCII bytes inline, and decodes every other code point to look it up first in sorted
 * runs of evenly spaced code points that share one delta, then in a sorted list of multi-character
 * mappings, copying it unchanged when neither holds it. Lower-casing treats capital sigma apart,
 * scanning backward and forward through the whole input to choose its final or ordinary form.
 * Trimming decodes forward from the start and backward from the end, stopping at the first
 * character that is not white space.
 */
#include "text/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "text/utf8.hpp"

namespace quillmoor::text {

namespace {

// Code points first, first + stride, ... (count of them) map to cp + delta.
struct CaseRun {
    std::uint32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

// A code point whose mapping is more than one character.
struct SpecialCase {
    std::uint32_t cp;
    const char* utf8;
};

struct CodeRange {
    std::uint32_t lo, hi;
};

#include "text/unicode_tables.inc"

constexpr char32_t kCapitalSigma = 0x3A3;

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) noexcept {
    // upper_bound finds the first range that starts after c, so only the range before it can hold
    // c; the search needs the ranges sorted by lo and not overlapping.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != ranges.begin() && c <= std::prev(it)->hi;
}

// Appends the mapping of c; returns false when c maps to itself.
bool map_char(std::string& out, char32_t c, std::span<const CaseRun> runs,
              std::span<const SpecialCase> special) {
    auto it = std::upper_bound(runs.begin(), runs.end(), c,
                               [](char32_t v, const CaseRun& r) { return v < r.first; });
    if (it != runs.begin()) {
        const CaseRun& r = *std::prev(it);
        const char32_t offset = c - r.first;
        // For example, a run with first 0x100, stride 2 and count 3 covers 0x100, 0x102 and 0x104:
        // for 0x103 the offset 3 is not a multiple of 2 and the special list is tried, while for
        // 0x104 the offset 4 gives index 2, below 3, so it maps.
        if (offset % r.stride == 0 && offset / r.stride < r.count) {
            // The sum is formed in signed 64-bit arithmetic so that a negative delta subtracts.
            append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta));
            return true;
        }
    }
    // Only a code point that no run covers reaches this list, so a run wins for a code point found
    // in both.
    auto sp = std::lower_bound(special.begin(), special.end(), c,
                               [](const SpecialCase& s, char32_t v) { return s.cp < v; });
    if (sp != special.end() && sp->cp == c) {
        out += sp->utf8;
        return true;
    }
    return false;
}

bool is_case_ignorable(char32_t c) noexcept { return in_ranges(k_case_ignorable, c); }
bool is_cased(char32_t c) noexcept { return in_ranges(k_cased, c); }

// A capital sigma at byte offset [start, end) takes its final form when a
// cased letter comes before it and none after, case-ignorable ones skipped.
bool is_final_sigma(std::string_view s, std::size_t start, std::size_t end) {
    bool cased_before = false;
    std::size_t i = start;
    while (i > 0) {
        // b steps back over continuation bytes (10xxxxxx), but never past the start of the string,
        // to the lead byte of the preceding character.
        std::size_t b = i - 1;
        while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        std::size_t p = b;
        const char32_t c = decode_utf8(s, p);
        i = b;
        if (!is_case_ignorable(c)) {
            // The nearest character that is not case-ignorable decides; when every character
            // before is ignorable, cased_before stays false.
            cased_before = is_cased(c);
            break;
        }
    }
    if (!cased_before) return false;
    // A cased letter after the sigma means it is inside a word and takes the ordinary form;
    // reaching the end means final.
    for (std::size_t p = end; p < s.size();) {
        const char32_t c = decode_utf8(s, p);
        if (!is_case_ignorable(c)) return !is_cased(c);
    }
    return true;
}

template <bool Lower>
std::string map_case(std::string_view s) {
    std::string out;
    // The output may grow past this, as when ß upper-cases to two letters.
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {  // ASCII needs no table look-up
            out += static_cast<char>(Lower ? (b >= 'A' && b <= 'Z' ? b + 32 : b)
                                           : (b >= 'a' && b <= 'z' ? b - 32 : b));
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = decode_utf8(s, pos);
        if (Lower && c == kCapitalSigma) {
            // Lower-casing "ΑΣ" gives ς (U+03C2), since a cased Α precedes and nothing follows;
            // "ΑΣΑ" and a lone "Σ" both give σ (U+03C3).
            append_utf8(out, is_final_sigma(s, start, pos) ? 0x3C2 : 0x3C3);
            continue;
        }
        bool mapped = Lower ? map_char(out, c, k_lower_runs, k_lower_special)
                            : map_char(out, c, k_upper_runs, k_upper_special);
        // The source bytes of c are copied rather than c being re-encoded.
        if (!mapped) out.append(s.substr(start, pos - start));
    }
    return out;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t p = begin;
        // begin moves past each leading white-space character as decode_utf8 advances p.
        if (!is_white_space(decode_utf8(s, p))) break;
        begin = p;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t b = end - 1;
        while (b > begin && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
        std::size_t p = b;
        // p != end means the bytes from b did not decode to one character ending exactly at end,
        // as with a stray continuation byte; trimming stops there rather than cut into it.
        if (!is_white_space(decode_utf8(s, p)) || p != end) break;
        end = b;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) { return map_case<true>(s); }
std::string to_upper(std::string_view s) { return map_case<false>(s); }

}  // namespace quillmoor::text
