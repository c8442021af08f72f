// Feeds arbitrary bytes to the property-list reader as a settings file would reach it, then
// writes what was read, reads that back and walks the tree by paths. What the writer wrote must
// read back, and once written it must write again as the same text.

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
    if (!again)
    {
        __builtin_trap();
    }
    // The first write drops what the writer cannot express; from then on writing and reading are
    // each other's inverse.
    StringOutput rewritten;
    again->Write(rewritten, OV::XNode::kWholeDocument | OV::XNode::kWriteVolatile);
    std::unique_ptr<OV::XNode> third(
        OV::XNode::Parse(rewritten.text.data(), rewritten.text.size(), nullptr, nullptr));
    if (!third)
    {
        __builtin_trap();
    }
    StringOutput thirdText;
    third->Write(thirdText, OV::XNode::kWholeDocument | OV::XNode::kWriteVolatile);
    if (thirdText.text != rewritten.text)
    {
        __builtin_trap();
    }
    std::string path(reinterpret_cast<const char*>(data), std::min<size_t>(size, 32));
    root->FindPath(path.c_str());
    root->FindPath(path.c_str(), OV::XNode::kCreate);
    return 0;
}
