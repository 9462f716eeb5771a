/*
 * Raises the dataset framework's errors, putting the component's name before the message when
 * there is one; the formatting variant goes through the plain one.
 */
#include "platform/db/DbError.h"

#include "platform/rtl/Classes.h"
#include "platform/db/DbVariant.h"

void DatabaseError(const String& Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty()) throw EDatabaseError(Component->Name() + u": " + Message);
  throw EDatabaseError(Message);
}

void DatabaseErrorFmt(const String& Message, std::initializer_list<FormatArg> Args, const TComponent* Component) {
  DatabaseError(Format(Message, Args), Component);
}
