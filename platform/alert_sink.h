// Stand-in for the platform's alert box: every alert shown is kept in a list
// that tests read, and is echoed to the standard error unless echo is off.
// Nothing here waits for a user.
#pragma once

#include <cstddef>
#include <string>

void PLAlertShow(const char *text);
size_t PLAlertCount();
// The text of alert i (0 = the first kept); empty when there is none.
std::string PLAlertText(size_t i);
void PLAlertClear();
void PLAlertSetEcho(bool on);
// Called with each alert's text while the alert is shown (after it is kept),
// so a test can look at the state the alert was shown in; null removes it.
typedef void (*PLAlertHook)(const char *text);
void PLAlertSetHook(PLAlertHook hook);
