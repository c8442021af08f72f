#pragma once

// One node of a property-list tree (string, boolean, integer, real, dictionary, array, data)
// with the reader (Expat) and writer of its XML form. Names compare without ASCII case. A node
// is freed when the last container holding it lets go; a root belongs to whoever made it.
// Trees are not shared between threads.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace OV
{
class XNode
{
public:
    enum Type : std::uint32_t
    {
        kUntyped = 0,
        kString = 1,
        kBoolean = 2,
        kInteger = 3,
        kReal = 4,
        kDictionary = 5,
        kArray = 6,
        kData = 7,
    };

    static constexpr std::uint32_t kTypeMask = 0xF;
    static constexpr std::uint32_t kDirty = 0x10;
    static constexpr std::uint32_t kVolatile = 0x20;
    static constexpr std::uint32_t kVisible = 0x40;
    static constexpr std::uint32_t kLocked = 0x80;

    // FindPath flags.
    static constexpr std::uint32_t kCreate = 1;
    static constexpr std::uint32_t kCreateVolatile = 2;
    static constexpr std::uint32_t kRemove = 4;

    // Write flags.
    static constexpr std::uint32_t kWholeDocument = 1;
    static constexpr std::uint32_t kWriteStateAttributes = 2;
    static constexpr std::uint32_t kWriteVolatile = 4;

    // Deepest level the reader keeps; documents nesting dictionaries and arrays deeper are
    // refused as malformed.
    static constexpr int kMaxLevels = 64;
    // FindPath creates array elements only below this index: settings arrays hold a few
    // entries, and a path must not make a stored file grow by millions of nodes.
    static constexpr long kMaxCreatedIndex = 0x1000;

    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void Write(const char* bytes, size_t length) = 0;
        int GetError() const { return m_Error; }

    protected:
        int m_Error = 0;
    };

    class OutputFile : public Output
    {
    public:
        explicit OutputFile(FILE* file) : m_File(file) {}
        void Write(const char* bytes, size_t length) override;

    private:
        FILE* m_File;
    };

    explicit XNode(XNode* container = nullptr, Type type = kUntyped);
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;
    ~XNode();

    Type GetType() const { return static_cast<Type>(m_Flags & kTypeMask); }
    std::uint32_t GetFlags() const { return m_Flags; }
    bool IsDirty() const { return (m_Flags & kDirty) != 0; }
    bool IsVolatile() const { return (m_Flags & kVolatile) != 0; }
    void SetVolatile(bool on) { SetFlag(kVolatile, on); }
    void SetVisible(bool on) { SetFlag(kVisible, on); }
    void SetLocked(bool on) { SetFlag(kLocked, on); }

    // 1 when the type changed (the old value is cleared), 0 when it was that type already.
    int SetType(Type type);
    void ClearValue();
    // length 0 takes the text up to its NUL; an empty or null text removes the name.
    void SetName(const char* text, size_t length = 0);
    const std::string& GetName() const { return m_Name; }
    bool HasName() const { return m_HasName; }
    std::int32_t GetNameHash() const { return m_NameHash; }

    void SetValueText(const char* text, size_t length = 0);
    void SetInt(std::int32_t value);
    void SetString(const char* text);
    void SetBool(bool value);
    void SetReal(float value);
    std::string GetText() const;
    bool GetBool() const { return m_Bool; }
    std::int32_t GetInt() const { return m_Int; }
    float GetReal() const { return m_Real; }

    int GetChildCount() const;
    XNode* GetChild(int index) const;
    int CountChildren(bool includeVolatile) const;
    void AddChild(XNode* child);
    void SetChild(int index, XNode* child);
    void RemoveChild(XNode* child);
    void SetArrayCount(int count);
    void SetDirty(bool dirty);
    XNode* FindChild(const char* name, size_t length = 0) const;
    XNode* FindPath(const char* path, std::uint32_t flags = 0);

    int Write(Output& output, std::uint32_t flags) const;
    // 0, or the run-time library's error number (5 when it gives none).
    int SaveToFile(const char* path, std::uint32_t flags) const;
    static XNode* Parse(const char* text, size_t length, const char* path, XNode* errorNode);
    static XNode* LoadFromFile(const char* path, XNode* errorNode);

    static std::int32_t HashName(const char* name, size_t length);

private:
    void SetFlag(std::uint32_t flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }
    bool IsContainer() const { return GetType() == kDictionary || GetType() == kArray; }
    void AddParent(XNode* container);
    // Drops container from the parent list and one reference; frees this node at the last.
    void ReleaseFrom(XNode* container);
    void WriteNode(Output& output, std::uint32_t flags, int depth, bool documentStart) const;

    std::int32_t m_ParentReferences = 0;
    std::vector<XNode*> m_Parents;
    std::uint32_t m_Flags = kUntyped;
    std::string m_Name;
    bool m_HasName = false;
    std::int32_t m_NameHash = 0;
    bool m_Bool = false;
    std::int32_t m_Int = 0;
    float m_Real = 0.0f;
    std::string m_Text;
    std::vector<XNode*> m_Children;
};
} // namespace OV
