/*
 * Compares all four leading bytes with a fixed table, then falls back to a two-byte test for
 * scripts.
 */
#include "installer/program_signature.hpp"

namespace vdk {

bool starts_like_a_program(const std::array<unsigned char, 4>& head) {
    static constexpr std::array<std::array<unsigned char, 4>, 5> signatures{{
        {0x7F, 0x45, 0x4C, 0x46},
        {0xCA, 0xFE, 0xBA, 0xBE},
        {0xCE, 0xFA, 0xED, 0xFE},
        {0xCF, 0xFA, 0xED, 0xFE},
        {0xFE, 0xED, 0xFA, 0xCF},
    }};
    for (const auto& signature : signatures) {
        if (head == signature) return true;
    }
    // The last two bytes are free here: "#!/b" and "#! /" both match.
    return head[0] == '#' && head[1] == '!';
}

}  // namespace vdk
