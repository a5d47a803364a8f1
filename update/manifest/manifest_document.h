#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The manifest's node model. A whitespace-only text run and a DOCTYPE make no node; everything else the parse
// meets (XML declaration, element, text run, comment, processing instruction, CDATA section) takes a position.

enum class ManifestNodeKind { Document, Element, Text, CData, Comment, ProcessingInstruction };

struct ManifestAttribute {
    std::string_view name;
    std::string_view value;
};

struct ManifestNode {
    ManifestNodeKind kind;
    std::string_view name{};    // element name; processing-instruction target ("xml" for the XML declaration)
    std::string_view content{}; // text run, CDATA section, comment, or processing-instruction data
    // Elements and the XML declaration: a range of ManifestDocument::attributes, in the order written.
    std::size_t firstAttribute = 0;
    std::size_t attributeCount = 0;
    std::vector<std::size_t> children{}; // indexes into ManifestDocument::nodes
};

// Nodes sit side by side in one indexed store, not inside their parents, so that neither building nor
// destroying the tree recurses however deep the input nests; chunked stores grow without copying. Names and
// values are views of `text`, the document's own copy of the parsed text, in which references were replaced in
// place; so the document is neither copied nor moved.
struct ManifestDocument {
    ManifestDocument() = default;
    ManifestDocument(const ManifestDocument&) = delete;
    ManifestDocument& operator=(const ManifestDocument&) = delete;

    std::string text;
    std::deque<ManifestNode> nodes; // nodes[0] is the document itself
    std::deque<ManifestAttribute> attributes;

    const ManifestNode& Root() const { return nodes.front(); }
    // The child of `node` at `index`, or nullptr when there is none.
    const ManifestNode* Child(const ManifestNode& node, std::size_t index) const;
    // The value of attribute `name` of `node`, or nullptr. A name written twice keeps its last value.
    const std::string_view* Attribute(const ManifestNode& node, std::string_view name) const;
};
