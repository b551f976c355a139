// Stored records to list rows.

#include "reraderavi/app/list_rows.hpp"

#include <gtest/gtest.h>

namespace reraderavi::app {
namespace {

TEST(RowListModel, RoleNamesAreTheFieldNames) {
  RowListModel<ServerItem> model({ServerItem{.url = "u", .label = "l", .server_id = "s", .server_user_id = "i"}});
  // Roles count from Qt::UserRole in field order: url at +0, label at +1, server_id at +2, so row
  // 0 at +2 reads "s".
  EXPECT_EQ(model.roleNames().value(Qt::UserRole + 1), "label");
  EXPECT_EQ(model.data(model.index(0), Qt::UserRole + 2).toString(), "s");
}

}  // namespace
}  // namespace reraderavi::app
