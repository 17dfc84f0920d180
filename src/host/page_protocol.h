// What the program and its web process extension (host/gtk/web_process/) share: the initialization
// data, the user messages and their parameters, and the page functions named in ipc_wire.h with what
// they take and return. Bump ORVEM_PAGE_PROTOCOL whenever any of it changes: the program lets WebKit
// load only an extension of its own protocol, and delivers by evaluated scripts otherwise.
//
// The number is carried twice, as with the recogniser module: in the name of the extension's folder,
// lib/orvem/web-process-N/ (so that an update can put an extension of a new protocol beside the old
// one, which the old program keeps loading until it restarts), and inside the file, in the section
// ORVEM_PAGE_PROTOCOL_SECTION as decimal text, which the program reads before WebKit loads anything.
// The folder holds the extension alone: WebKit loads every module of the folder it is given.
#pragma once

#define ORVEM_PAGE_PROTOCOL 2
#define ORVEM_PAGE_PROTOCOL_SECTION ".orvem_page_protocol"
#define ORVEM_PAGE_EXTENSION_FILE "orvem-page.so"
#define ORVEM_PAGE_EXTENSION_FOLDER_PREFIX "web-process-"

// The host's batches: "deliver" carries the entries and the raw bytes, both as byte arrays (ayay);
// "deliver-shared" the entries, and the offset and length (uu) of the bytes in the file that comes
// with the message (host/shared_slots.h). The extension answers "delivered" with the page's report
// as a string, or "undelivered" when it could not read the shared bytes: the page got nothing of
// that batch. The page's own reports go to the host as "progress", a string.
#define ORVEM_PAGE_MESSAGE_DELIVER "deliver"
#define ORVEM_PAGE_MESSAGE_DELIVER_SHARED "deliver-shared"
#define ORVEM_PAGE_MESSAGE_DELIVERED "delivered"
#define ORVEM_PAGE_MESSAGE_UNDELIVERED "undelivered"
#define ORVEM_PAGE_MESSAGE_PROGRESS "progress"
