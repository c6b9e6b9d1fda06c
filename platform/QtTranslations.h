// The programs speak Chinese: so must the dialogs Qt makes for them (file
// dialogs, message box buttons, context menus), whatever the session's locale.
#pragma once

// Loads Qt's Chinese catalogue into the application (once; needs the
// application object). False when the catalogue could not be loaded.
bool InstallQtTranslations();
