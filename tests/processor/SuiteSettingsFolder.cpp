/*
 * Initialising this global registers a GoogleTest environment before the tests run.
 */
#include "support/SuiteSettingsFolder.h"

namespace
{
[[maybe_unused]] testing::Environment* const suiteSettingsFolder = kovo::test::registerSuiteSettingsFolder();
}
