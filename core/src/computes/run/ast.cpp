/*
 * Rebuilds a gql::QueryNode tree from the JSON ast that a plan carries. parse_ast_json reads the
 * root's model name and hands the rest to read_node, which recurses through each "relations"
 * object and builds every child the same way.
 */
#include "computes/run/ast.hpp"

#include <string>

#include "error.hpp"

namespace quillmoor::computes {

namespace {

// The members shared by the root and its children: params, fields and
// relations, each ignored unless of the expected kind.
// The depth is bounded by the nesting the JSON conversion accepts.
void read_node(gql::QueryNode& node, const json::Object& object) {
    if (const json::Value* params = object.find("params"); params != nullptr && params->is_object())
        for (const auto& [key, value] : params->as_object())
            if (const std::string* text = value.if_string()) node.params.emplace(key, *text);

    const json::Value* fields = object.find("fields");
    if (fields != nullptr && fields->is_array()) {
        node.fields.reserve(fields->as_array().size());
        for (const json::Value& field : fields->as_array()) {
            const std::string* text = field.if_string();
            // A non-string field keeps its slot as "", so positions match the JSON array.
            node.fields.push_back(text != nullptr ? *text : std::string());
        }
    }

    const json::Value* relations = object.find("relations");
    if (relations == nullptr || !relations->is_object()) return;
    node.relations.reserve(relations->as_object().size());
    for (const auto& [name, child] : relations->as_object()) {
        const json::Object* child_object = child.if_object();
        // Unlike malformed params or fields, a malformed child is an error, and it ends the whole
        // parse.
        if (child_object == nullptr) fail("RelAst 必须是对象");
        gql::QueryNode& item = node.relations.emplace_back();
        // Each child is named by its key, so this form cannot yield two children with the same
        // name.
        item.name = name;
        read_node(item, *child_object);
    }
}

}  // namespace

gql::QueryNode parse_ast_json(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) fail("Ast 必须是对象");
    gql::QueryNode root;
    if (const json::Value* model = object->find("model")) {
        if (const std::string* text = model->if_string(); text != nullptr && !text->empty())
            root.name = *text;
    }
    read_node(root, *object);
    return root;
}

}  // namespace quillmoor::computes
