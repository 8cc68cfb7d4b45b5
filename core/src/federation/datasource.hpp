// Which data source a schema lives in, and which kind of database the Host
// says that source is. The Host owns the connections; the planner only
// reads the names it is given in a configuration of the form
//   {"sources": {"<name>": "<kind>", ...}}
// afresh on every call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "schema/schema.hpp"

namespace quillmoor::federation {

enum class SourceKind : std::uint8_t { Mongo, MySql, Postgres, Sqlite };

// The source of every schema that declares none.
inline constexpr std::string_view kDefaultSource = "default";

// "mongo", "mysql", "postgres" or "sqlite".
std::string_view kind_name(SourceKind kind) noexcept;

// Lower-cases the name; "mongo" and "mongodb" are Mongo, the relational
// names are those of the SQL dialects. Anything else fails with
// "不支持的后端: {}" naming the lower-cased text.
SourceKind parse_source_kind(std::string_view name);

// The schema's declared source, or "default".
std::string_view source_of(const schema::Schema& schema) noexcept;

// The sources a configuration declares, in ascending order of name.
class SourceConfig {
public:
    // A configuration that is missing, not an object, or whose "sources" is
    // missing or not an object declares nothing. Every declared source is
    // checked, in name order, whether it is asked for or not: a kind that is
    // no string fails with "数据源 {} 的 kind 必须是字符串", an unknown one
    // as parse_source_kind does.
    static SourceConfig read(const json::Value* config);

    // The kind configured under `name`, or null.
    const SourceKind* find(std::string_view name) const noexcept;

private:
    std::vector<std::pair<std::string, SourceKind>> sources_;
};

// The kind of the schema's source. A declared source must be configured
// ("schema 绑定的数据源未在配置中声明: {}"); a schema without one is served by
// the configured "default" source, or by Mongo when none is configured.
SourceKind resolve_datasource(const schema::Schema& schema, const json::Value* config);

}  // namespace quillmoor::federation
