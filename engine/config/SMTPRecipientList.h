// Recipients of alert mails (e-mail addresses) and of network messages
// (computer or user names). Names compare exactly.
#pragma once
#include "CVLockedList.h"

// One recipient, created by SMTPRecipient_new and freed by SMTPRecipient_delete.
struct SMTPRecipient {
    // Heap string owned by the recipient, null until SMTPRecipient_setName succeeds.
    char* name;
};

SMTPRecipient* SMTPRecipient_new();
void SMTPRecipient_delete(SMTPRecipient* r);
int SMTPRecipient_setName(SMTPRecipient* r, const char* name);
const char* SMTPRecipient_getName(const SMTPRecipient* r);
// Gives dest a copy of src's name; returns dest, or null when either is null or the copy cannot be
// allocated.
SMTPRecipient* SMTPRecipient_copy(SMTPRecipient* dest, const SMTPRecipient* src);

struct SMTPRecipientList {
    // SMTPRecipient_delete is the list's deleter for its entries.
    CVLockedList<SMTPRecipient, SMTPRecipient_delete> entries;
};

SMTPRecipientList* SMTPRecipientList_new();
void SMTPRecipientList_delete(SMTPRecipientList* l);
int SMTPRecipientList_add(SMTPRecipientList* l, SMTPRecipient* r);
// Takes the recipient out of the list and hands it back for the caller to free.
SMTPRecipient* SMTPRecipientList_remove(SMTPRecipientList* l, SMTPRecipient* r);
SMTPRecipient* SMTPRecipientList_find(SMTPRecipientList* l, const char* name);
SMTPRecipientList* SMTPRecipientList_dup(SMTPRecipientList* l);
void SMTPRecipientList_clear(SMTPRecipientList* l);
SMTPRecipient* SMTPRecipientList_first(SMTPRecipientList* l);
SMTPRecipient* SMTPRecipientList_next(SMTPRecipientList* l);
SMTPRecipient* SMTPRecipientList_last(SMTPRecipientList* l);
int SMTPRecipientList_count(SMTPRecipientList* l);
