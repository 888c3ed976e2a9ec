// The quorl command.
#include <cstdio>
#include <cstring>
#include <string>

#include "schema_json.h"

namespace {

int usage(FILE* out, int code) {
  fputs(
      "usage: quorl <command> [options]\n"
      "\n"
      "commands:\n"
      "  schema [--json]   print the event schema (event codes, parameters, name tables,\n"
      "                    system-call routing) as one JSON document\n"
      "  help              show this text\n",
      out);
  return code;
}

int cmd_schema(int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl schema [--json]\n\nPrints the event schema as JSON.");
      return 0;
    }
    if (strcmp(argv[i], "--json") != 0) {
      fprintf(stderr, "quorl schema: unknown option '%s'\n", argv[i]);
      return 2;
    }
  }
  std::string doc = quorl_schema_json();
  fwrite(doc.data(), 1, doc.size(), stdout);
  return ferror(stdout) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr, 2);
  std::string cmd = argv[1];
  if (cmd == "schema") return cmd_schema(argc - 2, argv + 2);
  if (cmd == "help" || cmd == "--help" || cmd == "-h") return usage(stdout, 0);
  fprintf(stderr, "quorl: unknown command '%s'\n", cmd.c_str());
  return usage(stderr, 2);
}
