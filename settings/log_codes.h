#pragma once

// Every code the service writes into its log, with the fixed texts of the
// lines that carry it: one table, so that an operator's question "what does
// code 204 mean?" has one answer, and a new line gets a new code here (and in
// the README's table).  A text ending in "[" is followed by the object
// concerned and "]".

// 0: service events (START, STOP, control requests, the journal's summary).
inline constexpr short kServiceEventCode = 0;
// -1: report lines (the settings, the channels to restore).
inline constexpr short kReportCode = -1;

// 200, 201: the output file writer and the input reader's archive.
inline constexpr short kUnableToMoveFileCode = 200;
inline constexpr char kUnableToMoveFile[] = "Unable to move file [";
inline constexpr short kUnableToCreateFileCode = 201;
inline constexpr char kUnableToCreateFile[] = "Unable to create file [";
// Output that waits: each episode is logged as it begins and as it ends,
// naming the first record that waited ("[in000123.txt, channel COM1]").
// 201: records that cannot be written (a full disk, a read-only or missing
// folder); 200: written records whose move into the data folder fails for
// another reason than a taken name; 218: records waiting for the host
// application to take the output file of their name.
inline constexpr char kOutputWaitsUnwritten[] = "Unable to create file, output waits [";
inline constexpr char kOutputWrittenAgain[] = "Output written again, records waited: ";
inline constexpr char kOutputWaitsUnmoved[] = "Unable to move file, output waits [";
inline constexpr short kWaitingForHostCode = 218;
inline constexpr char kWaitingForHost[] =
    "Waiting for the host to take output files, records waiting: ";
inline constexpr char kOutputMovedAgain[] = "Output files published again, records waited: ";
// 201: records still unwritten when the service stopped (their commands are
// answered again at the next start; received messages among them are lost).
inline constexpr char kOutputLostAtStop[] = "Output not written at stop, records: ";

// 202 to 204: records the registry cannot route.
inline constexpr short kDecodeErrorCode = 202;
inline constexpr char kUnableToDecode[] = "Unable to decode command (";
inline constexpr short kUnknownTypeCode = 203;
inline constexpr char kUnknownChannelTypeLog[] = "Unknown channel type [";
inline constexpr short kUnknownChannelCode = 204;
inline constexpr char kUnknownChannel[] = "Unknown channel [";

// 205: an exception caught at the top of a loop or step.
inline constexpr short kExceptionCode = 205;
inline constexpr char kException[] = " exception [";

// 206 to 208: input files that cannot be cut into records.
inline constexpr short kShortPayloadCode = 206;
inline constexpr short kNoMemoryCode = 207;
inline constexpr short kShortHeaderCode = 208;
inline constexpr char kFileParsingError[] = "File parsing error [";

// 209: a TCP server closed a peer outside its allowed ones.
inline constexpr short kPeerRefusedCode = 209;
inline constexpr char kPeerRefused[] = "Peer refused [";

// 210: another service works on the data folder.
inline constexpr short kFolderInUseCode = 210;
inline constexpr char kFolderInUse[] = "Data folder in use by another service [";

// 211, 212: the journal.
inline constexpr short kJournalDamagedCode = 211;
// "Journal damaged, read up to byte <n>, <m> bytes skipped [<file>]" for each
// damaged part of the first eight, "Journal damaged, <k> more damaged places
// [<file>]" for the rest.
inline constexpr char kJournalDamaged[] = "Journal damaged, read up to byte ";
inline constexpr char kJournalSkipped[] = " bytes skipped [";
inline constexpr char kJournalDamagedElsewhere[] = "Journal damaged, ";
inline constexpr char kJournalMoreDamage[] = " more damaged places [";
inline constexpr short kJournalWriteFailedCode = 212;
inline constexpr char kUnableToWriteJournal[] = "Unable to write journal [";

// 213: a command whose ticket was dropped without finishing it, or finished
// again (a fault of the service itself; see exchange/ticket.h).
inline constexpr short kTicketFaultCode = 213;
inline constexpr char kCommandUnfinished[] = "Command left unfinished [CMD#";
inline constexpr char kCommandFinishedTwice[] = "Command finished twice";

// 214: the saved channel list cannot be read whole; what could be read is
// restored.
inline constexpr short kChannelListDamagedCode = 214;
inline constexpr char kChannelListDamaged[] = "Channel list damaged [";

// 215 to 217: what stands in the data folder where it should not (see
// TDataFolder and TFileInput).
inline constexpr short kNotAFolderCode = 215;
inline constexpr char kNotAFolder[] = "Not a plain folder, not used [";
inline constexpr short kNotAPlainFileCode = 216;
inline constexpr char kNotAPlainFile[] = "Not a plain file, left alone [";
inline constexpr short kTooLargeCode = 217;
inline constexpr char kTooLarge[] = "File too large, left alone [";

// 219: a line without flow control (a serial port) dropped received bytes
// while the channel held back because output waits; once per episode.
inline constexpr short kReceivedDroppedCode = 219;
inline constexpr char kReceivedDropped[] = "Received bytes dropped while output waits [";

// 220 to 225: what happens to a channel's line, one line per event with the
// channel in the brackets and the system's reason after ": "
// ("Connect failed [LAB]: Connection refused (127.0.0.1:4001)").  The same
// line again within a minute on a channel is held back and counted, and
// written once the minute is over with kRepeated (see
// channels/core/log_throttle.h).
inline constexpr short kConnectFailedCode = 220;
inline constexpr char kConnectFailed[] = "Connect failed [";
inline constexpr short kConnectionLostCode = 221;
inline constexpr char kConnectionLost[] = "Connection lost [";
inline constexpr short kLineConnectedCode = 222;
inline constexpr char kLineConnected[] = "Connected [";
inline constexpr short kListeningFailedCode = 223;
inline constexpr char kListeningFailed[] = "Listening failed [";
inline constexpr short kSetUpFailedCode = 224;
inline constexpr char kSetUpFailed[] = "Serial set-up failed [";
inline constexpr short kConfigurationRefusedCode = 225;
inline constexpr char kConfigurationRefused[] = "Configuration refused [";
// " (repeated <n> times)": the line stands for n times since it was last
// written.
inline constexpr char kRepeated[] = " (repeated ";

// 226: a channel's byte trace file cannot be opened or written.
inline constexpr short kTraceFailedCode = 226;
inline constexpr char kTraceFailed[] = "Unable to write trace [";

// 227, 228: input pickup stops while the journal cannot be written, and
// goes on once it can ("Input paused, journal cannot be written: disk full
// [<journal>]", "Input resumed [<journal>]").
inline constexpr short kInputPausedCode = 227;
inline constexpr char kInputPaused[] = "Input paused, journal cannot be written: ";
inline constexpr short kInputResumedCode = 228;
inline constexpr char kInputResumed[] = "Input resumed [";

// 229: an input file that can be neither archived nor removed; it is left
// where it is and never read again while it stays.
inline constexpr short kUnableToArchiveCode = 229;
inline constexpr char kUnableToArchive[] = "Unable to archive or remove file, not read again [";

// 230: the channel list cannot be saved; its configs stay open in the
// journal and the save is tried again until it succeeds (logged with 231).
inline constexpr short kChannelListUnsavedCode = 230;
inline constexpr char kChannelListUnsaved[] = "Unable to save channel list [";
inline constexpr short kChannelListSavedCode = 231;
inline constexpr char kChannelListSaved[] = "Channel list saved again [";

// 232: the data folder's lock cannot be taken at start (the start ends,
// exit code 2), or cannot be taken again after its file went away.
inline constexpr short kLockFailedCode = 232;
inline constexpr char kLockFailed[] = "Unable to lock data folder [";
