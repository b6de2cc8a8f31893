// Items of the one-line records of the form and document files: items are
// separated by ",", escaped by VLStore_appendEscaped; a text that may be
// absent is written "=text", or as an empty item when absent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

void HTMLStoreLine_text(std::string* line, std::string_view text);
void HTMLStoreLine_optional(std::string* line, const std::optional<std::string>& text);
void HTMLStoreLine_number(std::string* line, int64_t n);
std::vector<std::string_view> HTMLStoreLine_split(std::string_view line);
bool HTMLStoreLine_get(std::string_view item, std::string* text);
bool HTMLStoreLine_getOptional(std::string_view item, std::optional<std::string>* text);
int32_t HTMLStoreLine_int32(long long n);
