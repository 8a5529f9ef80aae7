#pragma once
// The closed list of error codes: every code an AppError of the back end may
// carry, once. A code is a key of the interface's error dictionary
// (ui/src/i18n/messages/errors.ts), which holds its text in each of the four
// languages; the interface never shows a code whose text it lacks.
//
// Call sites keep writing the literal (`fail("vault.locked")`). The test
// tests/core/error_codes_test.cpp scans the sources and holds the three
// together: every code literal under src/ is listed here, every code listed
// here is still used, and every listed code has its text in all four tables of
// the dictionary. A new code is added here and to the dictionary in the same
// change.
//
// The dictionary also holds texts that are not codes: "parse.at" and
// "import.at" (the position added to a parse or import error), and the
// findings of the slow-operation analysis share the "an." prefix but have a
// dictionary of their own.

#include <algorithm>
#include <array>
#include <string_view>

namespace mg {

inline constexpr auto kErrorCodes = std::to_array<std::string_view>({
    // Kinds of failure with no area of their own: "other" carries its whole text as
    // detail; "io", "json", "csv" and "keyring" the system's or the reader's text.
    "other",
    "io",
    "json",
    "csv",
    "keyring",
    // The system would make no more threads: "thread" names the one refused, the
    // system's reason is the detail.
    "noThread",
    // A caller's share of the program's capacity is full: more of its calls
    // wait than may wait.
    "call.busy",
    // A job stopped by its user.
    "job.cancelled",
    // More jobs waiting for their turn than may wait.
    "job.tooMany",
    // Connections.
    "conn.notConnected",
    "conn.savedNotFound",
    // The driver and the server ("mongo" alone for a value the driver refuses, or a
    // failure of no known kind; mongo/driver_error.cpp maps the rest).
    "mongo",
    "mongo.auth",
    "mongo.unreachable",
    "mongo.dns",
    "mongo.network",
    "mongo.invalidArgument",
    "mongo.timeout",
    "mongo.unauthorized",
    "mongo.command",
    "mongo.duplicateKey",
    "mongo.write",
    "mongo.writeConcern",
    // Document edits.
    "docs.nothingToInsert",
    "docs.idImmutable",
    "docs.notFound",
    "docs.badUpdate",
    // The user cancelled a writer's wait for a cancelled job's last batches.
    "docs.fenceWaitCancelled",
    // Export and import.
    "export.unknownFormat",
    "import.badValue",
    "import.notObject",
    "import.docFailed",
    // The copilot and its providers.
    "ai.noKey",
    "ai.truncated",
    "ai.unsupported",
    "ai.refused",
    "ai.http",
    "ai.unreachable",
    "ai.plainHttpKey",
    "ai.badResponse",
    "ai.chatNotFound",
    "ai.chatBusy",
    // The MCP endpoint.
    "mcp.bind",
    "mcp.serve",
    // Analysis of a slow operation.
    "an.badCommand",
    // Query pattern capture.
    "patterns.noMonitor",
    "patterns.captureActive",
    "patterns.noCapture",
    "patterns.otherServer",
    // The aggregation preview.
    "agg.writeStageSkipped",
    "agg.previousStageError",
    // The query and document text parser; "parse.fn." for the shell constructors (ObjectId(), Date(), ...).
    "parse.expectedObject",
    "parse.stageNotObject",
    "parse.expectedPipeline",
    "parse.itemsNotObjects",
    "parse.expectedObjectOrArray",
    "parse.trailing",
    "parse.tooDeep",
    "parse.stopped",
    "parse.expectedChar",
    "parse.expectedCharEnd",
    "parse.valueEnd",
    "parse.unexpectedChar",
    "parse.expectedCommaOrBrace",
    "parse.objectNotClosed",
    "parse.expectedField",
    "parse.expectedFieldEnd",
    "parse.expectedCommaOrBracket",
    "parse.arrayNotClosed",
    "parse.stringNotClosed",
    "parse.badUnicodeEscape",
    "parse.regexNotClosed",
    "parse.badNumber",
    "parse.badHex",
    "parse.unknownIdentifier",
    "parse.expectedArgSeparator",
    "parse.badDate",
    "parse.fn.hexId",
    "parse.fn.hexArg",
    "parse.fn.dateArg",
    "parse.fn.intArg",
    "parse.fn.int32Arg",
    "parse.fn.numberArg",
    "parse.fn.badArg",
    "parse.fn.badDecimal",
    "parse.fn.badUuid",
    "parse.fn.stringArg",
    "parse.fn.badBase64",
    "parse.fn.binDataUsage",
    "parse.fn.timestampUsage",
    "parse.fn.regexpUsage",
    "parse.fn.unknown",
    // Cluster views.
    "cluster.unauthorized",
    // Dump and restore.
    "tools.truncatedBson",
    "tools.badBson",
    "tools.badMetadata",
    "tools.pathNotFound",
    "tools.notBson",
    "tools.noDumpFound",
    "tools.collNotFound",
    "tools.incompleteEntry",
    "tools.sameName",
    "tools.badName",
    "tools.outsideFolder",
    "tools.dumpUnfinished",
    "tools.badTarget",
    "tools.indexFailed",
    "tools.docFailed",
    // The mongosh terminal: finding, downloading and starting it.
    "shell.notFound",
    "shell.invalidMongosh",
    "shell.metadata",
    "shell.noBuild",
    "shell.download",
    "shell.checksum",
    "shell.extract",
    "shell.pty",
    "shell.spawn",
    "shell.secretOption",
    // The password vault.
    "vault.badFile",
    "vault.badBackup",
    "vault.cryptoFailed",
    "vault.wrongPassword",
    "vault.decryptFailed",
    "vault.passwordTooShort",
    "vault.exists",
    "vault.notLocked",
    "vault.locked",
    "vault.missing",
    "vault.reauthRequired",
    "vault.unlockBeforeRestore",
    // The update check.
    "update.check",
});

// The reasons an "io" error may name in its parameter "reason": the common
// failures of the system (core/error.cpp maps their numbers) and the file
// refusals of our own. Each one has its text, "io.<reason>", in the four
// tables of the dictionary; tests/core/error_codes_test.cpp holds them
// together.
inline constexpr auto kIoReasons = std::to_array<std::string_view>({
    // Failures of the system.
    "notFound",
    "denied",
    "exists",
    "isFolder",
    "notFolder",
    "noSpace",
    "readOnly",
    "nameTooLong",
    "tooManyFiles",
    "notEmpty",
    "busy",
    "linkLoop",
    // Refusals of our own.
    "nulInPath",
    "noFileName",
    "notFile",
    "folderMissing",
    "badName",
    "folderLink",
    "tooLarge",
    "writeBroken",
    "unfinished",
    "committed",
});

// A reason of kIoReasons, checked when the program is compiled: a refusal
// cannot name a reason the interface has no words for.
struct IoReason {
  std::string_view name;
  // NOLINTNEXTLINE(google-explicit-constructor): written as a plain literal at each refusal.
  consteval IoReason(const char* text) : name(text) {
    if (std::ranges::find(kIoReasons, name) == kIoReasons.end()) throw "not a reason of kIoReasons";
  }
};

}  // namespace mg
