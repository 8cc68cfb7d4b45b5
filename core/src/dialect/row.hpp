// Restoration of nested documents from the flat rows of a translated read:
// rows are grouped by the root identifier, root columns placed at their paths,
// and the columns of each joined relation gathered row by row into an array.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillmoor::dialect {

// A row shape read from its JSON form; views into that value, which must
// outlive it.
class ShapeReader {
public:
    // Paths nest restored documents as deep as the values the binding
    // accepts, and no deeper.
    static constexpr std::size_t kMaxPathDepth = 1000;

    struct Column {
        std::string_view alias;
        std::vector<std::string_view> path;
        bool is_array = false;
        // A joined relation: `alias` is the item key, `sub` the item columns.
        bool relation = false;
        std::vector<Column> sub;
    };

    // Fails with "rowShape 缺少 columns" when the shape (or a nested
    // subShape) has no "columns" array, "列缺 alias" for a column without a
    // string alias, and "列 {} 的 path 过深（超过 1000 层）" for a column
    // whose path has more than kMaxPathDepth names.
    explicit ShapeReader(const json::Value& shape);

    const std::vector<Column>& columns() const noexcept { return columns_; }

private:
    static std::vector<Column> read(const json::Value& shape);

    std::vector<Column> columns_;
};

// One document per distinct root identifier, in order of first appearance;
// one per row when the shape has no identifier column.
json::Array restore_rows(const ShapeReader& shape, const json::Array& rows);

}  // namespace quillmoor::dialect
