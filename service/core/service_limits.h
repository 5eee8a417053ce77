// Limits and fixed names of the service process and its hub.
#pragma once

constexpr int kHubMaxClients = 12;
constexpr int kWaitSetMaxEntries = 8;
// A worker blocked on the mailbox looks at the closing mode so often.
constexpr unsigned kMailboxCloseCheckMs = 100;
// A wait set whose wait fails without a bad entry to drop sleeps so long before the next.
constexpr unsigned kWaitFailedBackOffMs = 500;
// Characters of the hidden-start prefix compared.
constexpr int kHiddenPrefixUnits = 25;
