// Sentences for everyday mistakes, said after the module answered a failure: the module's
// trace and result stay as they are, and the person also reads what went wrong in their
// terms. Each is a KOVHostCommand::explainFailure.
#pragma once
#include <string>

#include "Commands.h"

namespace kovhost {
// add-users GROUP ...: when GROUP is not a group of the buddy list, says so and names the
// groups there are (asking the client for its buddy list, whose event prints as any other);
// before the login, that the buddy list and its default group "~" exist from the login on.
std::string ExplainMissingGroup(const KOVHostArgs& args, KOVHostCommandContext& context);
}  // namespace kovhost
