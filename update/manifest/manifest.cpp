/*
 * Reads entries from a parsed manifest. Each call walks from the document root to the entry list
 * by fixed child positions, picks an entry by index and looks up an attribute by name. Nodes refer
 * to their children by indexes into the document's node array, and each node's attributes lie
 * together starting at firstAttribute. Every lookup failure throws ManifestError with a kind and a
 * message prefixed "manifest: ".
 */
#include "update/manifest/manifest.h"

#include <limits>

#include "update/manifest/manifest_document.h"

namespace {

std::string WithOffset(const std::string& what, std::size_t offset) {
    if (offset == ManifestError::kNoOffset)
        return "manifest: " + what;
    // For example, ("bad tag", 12) gives "manifest: bad tag at byte 12".
    return "manifest: " + what + " at byte " + std::to_string(offset);
}

// The reading walks the path afresh on every call: document child 1 is the root, its child 1 the entry list.
const ManifestNode& EntryList(const std::shared_ptr<const ManifestDocument>& doc) {
    if (!doc)
        throw ManifestError(ManifestError::Kind::MissingPosition, "no document");
    const ManifestNode* root = doc->Child(doc->Root(), 1);
    if (!root)
        throw ManifestError(ManifestError::Kind::MissingPosition, "document has no child 1 (the root element)");
    const ManifestNode* list = doc->Child(*root, 1);
    if (!list)
        throw ManifestError(ManifestError::Kind::MissingPosition, "root has no child 1 (the entry list)");
    return *list;
}

} // namespace

ManifestError::ManifestError(Kind kind, const std::string& what, std::size_t offset)
    : std::runtime_error(WithOffset(what, offset)), kind_(kind), offset_(offset) {}

// An index past the node's children gives nullptr. A child index that lies outside the node array
// throws std::out_of_range from at().
const ManifestNode* ManifestDocument::Child(const ManifestNode& node, std::size_t index) const {
    if (index >= node.children.size())
        return nullptr;
    return &nodes.at(node.children[index]);
}

const std::string_view* ManifestDocument::Attribute(const ManifestNode& node, std::string_view name) const {
    // Searches from the last attribute back, so with a duplicated name the later value wins. The
    // pointer refers into the document and is valid only while the document lives.
    for (std::size_t i = node.attributeCount; i > 0; --i) {
        const ManifestAttribute& attribute = attributes.at(node.firstAttribute + i - 1);
        if (attribute.name == name)
            return &attribute.value;
    }
    return nullptr;
}

std::int32_t GetEntryCount(const std::shared_ptr<const ManifestDocument>& doc) {
    const std::size_t count = EntryList(doc).children.size();
    // Entry indexes are 32-bit, so a longer list throws rather than being truncated.
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw ManifestError(ManifestError::Kind::IndexOutOfRange, "more entries than a 32-bit count holds");
    return static_cast<std::int32_t>(count);
}

const ManifestNode& GetEntryNode(const std::shared_ptr<const ManifestDocument>& doc, std::int32_t index) {
    const ManifestNode& list = EntryList(doc);
    // A negative index takes the same path as an index past the end, giving a message such as
    // "entry -1 of 3".
    const ManifestNode* entry = index < 0 ? nullptr : doc->Child(list, static_cast<std::size_t>(index));
    if (!entry)
        throw ManifestError(ManifestError::Kind::IndexOutOfRange,
                            "entry " + std::to_string(index) + " of " + std::to_string(list.children.size()));
    return *entry;
}

std::string GetEntryAttr(const std::shared_ptr<const ManifestDocument>& doc, std::int32_t index,
                         std::string_view name) {
    const std::string_view* value = doc->Attribute(GetEntryNode(doc, index), name);
    if (!value)
        throw ManifestError(ManifestError::Kind::MissingAttribute,
                            "entry " + std::to_string(index) + " has no attribute \"" + std::string(name) + "\"");
    // Returns a copy, which stays valid after the document is released.
    return std::string(*value);
}
