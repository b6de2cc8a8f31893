// A section object's scalar settings, each one of its members bound to its
// row of the table of settings. The row gives the element (its path below
// the root element) and a flag's default; the member's type says how the
// text is taken: a text as it stands, a flag blank for its default, a
// number by VarToInteger or VarToLong. Lists and settings with side effects
// stay the section's own code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Conversions.h"
#include "VLSettings.h"
#include "XMLDocument.h"

// The name of the setting's own element, its containers left out.
std::string_view SettingName(VLSettingId id);
// The text of the setting's element; "" when it or a container is missing.
// depth: the containers of the path that base stands for (0: base is the
// root element, 1: base is the setting's container).
std::string SettingText(const XMLNode& base, const VLSetting* s, int depth);
// Ensures the containers and the element, which then holds text alone.
void SetSettingText(const XMLNode& base, const VLSetting* s, int depth, const std::string& text);
// A flag: a missing or empty element (or one of blanks only) gives the
// row's default, any other text VarToBoolean.
bool SettingFlag(const XMLNode& base, const VLSetting* s, int depth);

template <class Obj>
struct SettingField {
    const VLSetting* row;
    std::string Obj::*text = nullptr;
    bool Obj::*flag = nullptr;
    int16_t Obj::*shortNumber = nullptr;
    int32_t Obj::*number = nullptr;
    bool zeroEmpty = false;  // 0 is written as the empty text

    SettingField(VLSettingId id, std::string Obj::*m) : row(VLSetting_get(id)), text(m) {}
    SettingField(VLSettingId id, bool Obj::*m) : row(VLSetting_get(id)), flag(m) {}
    SettingField(VLSettingId id, int16_t Obj::*m) : row(VLSetting_get(id)), shortNumber(m) {}
    SettingField(VLSettingId id, int32_t Obj::*m, bool zeroIsEmpty = false)
        : row(VLSetting_get(id)), number(m), zeroEmpty(zeroIsEmpty) {}
};

template <class Obj>
struct SettingFields {
    int depth;  // as SettingText takes it
    std::vector<SettingField<Obj>> fields;  // in the order apply writes them

    // Throws RuntimeError on a number that does not convert.
    void read(Obj& o, const XMLNode& base) const {
        for (const SettingField<Obj>& f : fields) readField(o, f, base);
    }
    // The one field of the setting, for a section that reads in another
    // order than it writes.
    void read(Obj& o, const XMLNode& base, VLSettingId id) const {
        for (const SettingField<Obj>& f : fields)
            if (f.row->id == id) readField(o, f, base);
    }

    void readField(Obj& o, const SettingField<Obj>& f, const XMLNode& base) const {
        if (f.flag) {
            o.*f.flag = SettingFlag(base, f.row, depth);
            return;
        }
        std::string t = SettingText(base, f.row, depth);
        if (f.text)
            o.*f.text = std::move(t);
        else if (f.shortNumber)
            o.*f.shortNumber = VarToInteger(t);
        else
            o.*f.number = VarToLong(t);
    }

    void write(const Obj& o, const XMLNode& base) const {
        for (const SettingField<Obj>& f : fields) {
            std::string t;
            if (f.flag)
                t = BooleanText(o.*f.flag);
            else if (f.text)
                t = o.*f.text;
            else {
                long long v = f.shortNumber ? o.*f.shortNumber : o.*f.number;
                t = f.zeroEmpty ? VarToString(v) : std::to_string(v);
            }
            SetSettingText(base, f.row, depth, t);
        }
    }
};

// What the section objects with scalar settings share: the element they
// were read from, and init and apply through their members' rows. Obj gives
// settings() and, for what it keeps by hand, may give prepare(base) (the
// elements it ensures before reading), readOwn(base) and writeOwn(). init
// reads into a copy, so a failure (RuntimeError) leaves the object as it
// was; apply before init throws the no-object error.
template <class Obj>
class SettingsSection {
public:
    void init(const XMLNode& base) {
        if constexpr (requires { Obj::prepare(base); }) Obj::prepare(base);
        Obj next;
        Obj::settings().read(next, base);
        if constexpr (requires { next.readOwn(base); }) next.readOwn(base);
        next.base_ = base;
        static_cast<Obj&>(*this) = next;
    }
    void apply() {
        Obj& self = static_cast<Obj&>(*this);
        Obj::settings().write(self, base_);
        if constexpr (requires { self.writeOwn(); }) self.writeOwn();
    }

protected:
    XMLNode base_;
};
