// Addresses allowed to use the administration console. An empty list allows
// every address; otherwise the peer's dotted address must equal an entry
// (without regard to letter case).
#pragma once
#include "CVLockedList.h"

struct RAClientIp {
    char* ip;
};

RAClientIp* RAClientIp_new();
void RAClientIp_delete(RAClientIp* c);
int RAClientIp_setIp(RAClientIp* c, const char* ip);
const char* RAClientIp_getIp(const RAClientIp* c);
RAClientIp* RAClientIp_copy(RAClientIp* dest, const RAClientIp* src);

struct RAClientIpList {
    CVLockedList<RAClientIp, RAClientIp_delete> entries;
};

RAClientIpList* RAClientIpList_new();
void RAClientIpList_delete(RAClientIpList* l);
int RAClientIpList_add(RAClientIpList* l, RAClientIp* c);
RAClientIp* RAClientIpList_remove(RAClientIpList* l, RAClientIp* c);
RAClientIp* RAClientIpList_find(RAClientIpList* l, const char* ip);
RAClientIpList* RAClientIpList_dup(RAClientIpList* l);
void RAClientIpList_clear(RAClientIpList* l);
RAClientIp* RAClientIpList_first(RAClientIpList* l);
RAClientIp* RAClientIpList_next(RAClientIpList* l);
RAClientIp* RAClientIpList_last(RAClientIpList* l);
int RAClientIpList_count(RAClientIpList* l);
