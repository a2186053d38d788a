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
