// The device tool: creates and manages emulated devices for people and tests.
#include <cstdio>
#include <cstring>

#include "verbs.h"
#include "fsfilter_install.h"

// Verbs not built yet answer so instead of failing to link.
#define QNZ_PENDING_VERB(fn)                                                   \
  __attribute__((weak)) int fn(int, char**) {                                  \
    std::fprintf(stderr, "qnz device: this verb is not built yet\n");          \
    return 2;                                                                  \
  }
// Looks up the first argument in a table and returns the chosen handler's result as the exit code.
// Each stub here is a weak symbol, so an ordinary definition in another source, such as VerbUpdate
// in device_update.cpp, replaces it at link time. Handlers receive only what follows the verb,
// which makes their argv[0] the device folder and not a program name. The same table supplies the
// help text, so a new verb needs a row there to be both callable and listed.
QNZ_PENDING_VERB(VerbCreate)
QNZ_PENDING_VERB(VerbRun)
QNZ_PENDING_VERB(VerbReg)
QNZ_PENDING_VERB(VerbSet)
QNZ_PENDING_VERB(VerbPs)
QNZ_PENDING_VERB(VerbStop)
QNZ_PENDING_VERB(VerbStart)
QNZ_PENDING_VERB(VerbStatus)
QNZ_PENDING_VERB(VerbFs)
QNZ_PENDING_VERB(VerbCard)
QNZ_PENDING_VERB(VerbUpdate)
QNZ_PENDING_VERB(VerbBoot)
QNZ_PENDING_VERB(VerbHalt)
QNZ_PENDING_VERB(VerbBubbles)

int VerbEvents(int argc, char** argv) {
  // argc counts DIR alone here, so a missing or extra argument ends with 2, while a failure to
  // print the records ends with 1.
  if (argc != 1) return std::fprintf(stderr, "usage: events DIR\n"), 2;
  return fsf::PrintDeviceEvents(argv[0], stdout) == 0 ? 0 : 1;
}

namespace {
struct Verb {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

// Rows are searched from the top and printed in this order. Verbs without a weak stub above, such
// as windows, screen and deliver, must be defined somewhere or the link fails.
const Verb kVerbs[] = {
    {"create", VerbCreate, "create DIR                      a device with the product installed"},
    {"run", VerbRun, "run DIR PROGRAM [ARGS]          run a device program; exit code passed through"},
    {"reg", VerbReg, "reg DIR get|set|delete KEY VALUE [TYPE DATA]"},
    {"set", VerbSet, "set DIR SETTING VALUE           clock offset, time zone, OS version, power, network, radio, device id"},
    {"ps", VerbPs, "ps DIR                          programs running on the device"},
    {"windows", VerbWindows, "windows DIR                     every window: class, title, owner process, state"},
    {"stop", VerbStop, "stop DIR                        end every program of the device, then its host"},
    {"start", VerbStart, "start DIR                       start the device host"},
    {"status", VerbStatus, "status DIR                      whether the host runs, and its programs"},
    {"fs", VerbFs, "fs DIR ls|stat|cat|put|get|cp|mv|rm|mkdir|attrib ..."},
    {"card", VerbCard, "card DIR insert|eject NAME [HOSTDIR]"},
    {"update", VerbUpdate, "update DIR SERVERDIR [--port N]  engine update from a folder served on loopback"},
    {"screen", VerbScreen, "screen DIR [--png FILE|--text]  the screen of every program started with QNZ_UI_AUTOMATION=1"},
    {"answer", VerbAnswer, "answer DIR [--pid P] KIND VALUE answer a message box, popup, save dialog or folder chooser"},
    {"tap", VerbTap, "tap DIR [--pid P] softkey N|tray ID|done|double tray ID"},
    {"key", VerbKey, "key DIR [--pid P] VK               a key on the foreground window"},
    {"boot", VerbBoot, "boot DIR                        start the device from its Startup folder; again on a reboot request"},
    {"halt", VerbHalt, "halt DIR                        end the booted device: its watcher, its programs, its host"},
    {"bubbles", VerbBubbles, "bubbles DIR                     the notification bubbles shown on the device"},
    {"deliver", VerbDeliver, "deliver DIR sms|mail [--from N] [--subject T] [--body F] [--raw-body F] [--attach F]..."},
    {"messages", VerbMessages, "messages DIR                    every store's messages: subject, sender, body, attachments"},
    {"events", VerbEvents, "events DIR                      on-access records waiting in the ring (not taken)"},
};

// The stream also selects the exit code: requested help goes to stdout and gives 0, a usage
// mistake goes to stderr and gives 2.
int Usage(FILE* out) {
  std::fprintf(out, "usage: qnz device VERB ...\n");
  for (const Verb& v : kVerbs) std::fprintf(out, "  %s\n", v.usage);
  return out == stdout ? 0 : 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  // Tested ahead of the table, so a row named help would never be reached.
  if (!std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) return Usage(stdout);
  for (const Verb& v : kVerbs) {
    // For the arguments "events dev1" argc is 3, so the handler gets 1 and a pointer to "dev1".
    // With no DIR it gets 0 and its argv[0] is the terminating null pointer, so handlers must
    // check argc before using it.
    if (!std::strcmp(argv[1], v.name)) return v.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "qnz device: unknown verb '%s'\n", argv[1]);
  return Usage(stderr);
}
