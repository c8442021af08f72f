/*
 * Copies the attributes whose names start with a prefix into a list ordered by name; an empty
 * prefix selects them all.
 */
#include "ovframework/Application/PropertiesByPrefix.h"

#include <algorithm>
#include <vector>

namespace OV
{
OVRESULT GetPropertiesByPrefix(const std::map<StringT<WCHAR, char>, StringT<WCHAR, char>>& attributes,
                               const StringT<WCHAR, char>& prefix, Array<PropertyPair>& properties)
{
    properties.Clear();
    const int prefixLength = prefix.GetLength();
    std::vector<PropertyPair> selected;
    for (const auto& [name, value] : attributes)
    {
        if (name.Left(prefixLength) == prefix)
        {
            selected.push_back({name, value});
        }
    }
    // Sorts with the key's own operator<; keys it treats as equal keep the map's order.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const PropertyPair& a, const PropertyPair& b) { return a.key < b.key; });
    for (const PropertyPair& pair : selected)
    {
        properties.PushBack(pair);
    }
    return 0;
}
} // namespace OV
