// build_pipeline: the tokens, syntax tree, stages and projection of a query.
#include "convert.hpp"
#include "gql/lexer.hpp"
#include "methods/methods.hpp"
#include "pipeline/build.hpp"
#include "registry.hpp"

namespace quillmoor::py::methods {

namespace {

constexpr Param kBuildPipelineParams[] = {{"gql"}, {"params", false}, {"ctx", false}};

// [{"t": kind, "v": text}, ...] for the tokens of the text, made as they are
// read: a text holding millions of tokens costs the list it returns and no
// planner value of the same size beside it.
Ref token_list(std::string_view gql) {
    Ref list = Ref::steal(PyList_New(0));
    const Ref t = Ref::steal(PyUnicode_InternFromString("t"));
    const Ref v = Ref::steal(PyUnicode_InternFromString("v"));
    const Ref kinds[] = {Ref::steal(PyUnicode_FromString("p")), Ref::steal(PyUnicode_FromString("id")),
                         Ref::steal(PyUnicode_FromString("ref"))};
    static_assert(static_cast<int>(gql::TokenKind::Punct) == 0 &&
                  static_cast<int>(gql::TokenKind::Ident) == 1 &&
                  static_cast<int>(gql::TokenKind::Ref) == 2);
    gql::Lexer lexer(gql);
    gql::TokenView token;
    while (lexer.next(token)) {
        // Token texts are ASCII.
        Ref text = Ref::steal(
            PyUnicode_FromStringAndSize(token.text.data(), static_cast<Py_ssize_t>(token.text.size())));
        Ref entry = Ref::steal(PyDict_New());
        if (PyDict_SetItem(entry.get(), t.get(), kinds[static_cast<int>(token.kind)].get()) < 0 ||
            PyDict_SetItem(entry.get(), v.get(), text.get()) < 0 ||
            PyList_Append(list.get(), entry.get()) < 0)
            throw PythonError{};
    }
    return list;
}

Ref build_pipeline(RegistryObject& self, Args& args) {
    const std::string_view gql = args.text(0);
    Ref out = from_json(pipeline::build_pipeline(gql, args.json(1), self.state.schemas,
                                                 args.json(2), /*with_tokens=*/false));
    Ref tokens = token_list(gql);
    if (PyDict_SetItemString(out.get(), "tokens", tokens.get()) < 0) throw PythonError{};
    return out;
}

constexpr Method kBuildPipeline{
    "build_pipeline", Access::Shared, kBuildPipelineParams,
    "解析 GQL 并构建 pipeline / projection，返回 `{tokens, ast, pipeline, projection}`",
    build_pipeline};

}  // namespace

void add_plan_methods(MethodTable& table) { table.add<kBuildPipeline>(); }

}  // namespace quillmoor::py::methods
