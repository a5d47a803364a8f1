#pragma once
#include "update/proxy/proxy_auth.h"

// Answers a proxy's 407 with the logged-on user's own credentials through SSPI: Negotiate when the proxy offers
// it, else NTLM. Never Basic, never a prompt, nothing stored: a proxy that offers neither, or refuses the
// user, fails the request. (Windows only.)
ProxyAuthStarter SspiProxyAuth();
