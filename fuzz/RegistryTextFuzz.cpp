// The registry's text form is read from files a user may edit: any text either fails to parse or
// gives a hive whose saved form reads back to the same hive.

#include "machine/RegistryText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<sim::RegistryTextKey> keys;
    if (!sim::ParseRegistryText(text, keys, nullptr))
    {
        return 0;
    }
    const std::string saved = sim::FormatRegistryText(keys);
    std::vector<sim::RegistryTextKey> again;
    if (!sim::ParseRegistryText(saved, again, nullptr) || sim::FormatRegistryText(again) != saved)
    {
        std::abort();
    }
    return 0;
}
