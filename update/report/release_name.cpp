/*
 * Returns the "id" attribute of the document root's child 1's child 0, or empty when a node is
 * missing, is not an element, or lacks the attribute.
 */
#include "update/report/release_name.h"

#include "update/manifest/manifest_document.h"

std::string ReadReleaseName(const ManifestDocument& document) {
    const ManifestNode* root = document.Child(document.Root(), 1);
    const ManifestNode* release = root ? document.Child(*root, 0) : nullptr;
    if (!release || release->kind != ManifestNodeKind::Element)
        return {};
    const std::string_view* id = document.Attribute(*release, "id");
    return id ? std::string(*id) : std::string();
}
