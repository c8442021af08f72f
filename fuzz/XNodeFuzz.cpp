// Feeds arbitrary bytes to the property-list reader as a settings file would reach it, then
// writes what was read, reads that back and walks the tree by paths.

#include "ovframework/Utilities/Storage/XNode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
class StringOutput : public OV::XNode::Output
{
public:
    void Write(const char* bytes, size_t length) override { text.append(bytes, length); }
    std::string text;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    OV::XNode error;
    std::unique_ptr<OV::XNode> root(
        OV::XNode::Parse(reinterpret_cast<const char*>(data), size, "fuzz", &error));
    if (!root)
    {
        return 0;
    }
    StringOutput output;
    root->Write(output, OV::XNode::kWholeDocument | OV::XNode::kWriteVolatile);
    std::unique_ptr<OV::XNode> again(
        OV::XNode::Parse(output.text.data(), output.text.size(), nullptr, nullptr));
    std::string path(reinterpret_cast<const char*>(data), std::min<size_t>(size, 32));
    root->FindPath(path.c_str());
    root->FindPath(path.c_str(), OV::XNode::kCreate);
    return 0;
}
