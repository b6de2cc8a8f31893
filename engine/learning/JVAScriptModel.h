// The browser object model that page scripts see, written in the script
// language itself: a function of (natives, global) that builds window (the
// global), document, location, navigator, history, screen, event, the page's
// collections and the Image and Option constructors, and returns the page
// side's bridge (the functions that mirror the page's elements).
//
// The natives it calls: learn(value, kind) (the string form of value; learns
// it while a script runs), parse(text) (the parts of text resolved against
// the page, or null), write(text), cookie(value), style(text), mark(name,
// form, all) (a field whose value a script changed), and, while it takes
// what the page announced (the bridge's apply), counted(links, images,
// forms, elements) and failed(kind, message).
#pragma once

extern const char* const JVAScript_model_source;
