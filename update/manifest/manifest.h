#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct ManifestDocument; // update/manifest/manifest_document.h
struct ManifestNode;

// A manifest that does not parse, or a position, index or attribute that is not there. Never shown to the user.
class ManifestError : public std::runtime_error {
public:
    enum class Kind {
        UnexpectedEnd,    // the text ends inside a construct
        BadName,          // an element, attribute or target name that is missing or malformed
        BadMarkup,        // "<!" that begins no comment, CDATA section or DOCTYPE
        BadElement,       // a start tag that does not end in ">" or "/>"
        BadAttribute,     // no "=", no quote, or "<" inside a value
        BadReference,     // an entity or character reference that is not allowed
        BadEndTag,        // an end tag that does not close the open element
        BadDeclaration,   // the XML declaration does not end in "?>"
        MissingPosition,  // document child 1 or root child 1 does not exist
        IndexOutOfRange,  // an entry index below 0 or not below the entry count
        MissingAttribute, // the entry has no attribute of that name
    };
    static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

    ManifestError(Kind kind, const std::string& what, std::size_t offset = kNoOffset);
    Kind kind() const { return kind_; }
    // The byte of the text at which a parse error was found; kNoOffset for reading errors.
    std::size_t offset() const { return offset_; }

private:
    Kind kind_;
    std::size_t offset_;
};

// Parses the answer text (ANSI code page, already converted from UTF-8) into a new document. The empty text
// gives a document without children. Throws ManifestError on a syntax error; no partial document escapes.
// A character reference from 128 up is converted to the ANSI code page (Utf16ToAnsiExact); when that
// conversion cannot run at all, its std::runtime_error passes through.
std::shared_ptr<const ManifestDocument> ParseManifest(std::string_view ansiText);

// The number of child nodes, of every kind, of the entry list (root child 1 of document child 1).
// Throws ManifestError when a position is missing.
std::int32_t GetEntryCount(const std::shared_ptr<const ManifestDocument>& doc);

// The value of attribute `name` (compared byte for byte) of the entry list's child at `index`, untrimmed.
// Throws ManifestError when a position is missing, the index is out of range, or the node has no such
// attribute (text, comment, CDATA and processing-instruction nodes have none, the XML declaration aside).
std::string GetEntryAttr(const std::shared_ptr<const ManifestDocument>& doc, std::int32_t index, std::string_view name);
// The entry list's child node at `index`, for what an entry holds beyond its attributes. Throws ManifestError when
// a position is missing or the index is out of range.
const ManifestNode& GetEntryNode(const std::shared_ptr<const ManifestDocument>& doc, std::int32_t index);
