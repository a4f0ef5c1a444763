// The macOS login-item service (ServiceManagement, macOS 13 and later) as plain C
// functions, implemented in login_item_mac.mm. Each may be called from any thread
// and runs on it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the running system is macOS 13.0 or later, else 0.
int hasLoginItemAPI(void);
// The main application's login-item status: 1 enabled, 2 awaiting the user's
// approval, 0 not registered (and 0 below macOS 13).
int loginItemStatus(void);
// Registers (nonzero) or unregisters (zero) the main application. Null on success,
// else an error text on the heap that the caller frees with free().
char* loginItemSet(int on);
// Opens the Login Items page of System Settings; nothing below macOS 13.
void openLoginItems(void);

#ifdef __cplusplus
}
#endif
