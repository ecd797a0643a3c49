// Views of stored users.
#include "wire/auth_records.h"

namespace zelmor::wire {

UserView user_view(const storage::UserRow& user) {
  return UserView{user.id, user.name, user.username, user.role, user.active};
}

// Unlike user_view, carries neither the id nor the active flag, so a reader of this object cannot
// tell an inactive user.
json::Value roster_user_view(const storage::UserRow& user) {
  return json::Value::object(
      {{"name", user.name}, {"role", user.role}, {"username", user.username}});
}

}  // namespace zelmor::wire
