#pragma once

// A row of method_table: one Python method as the type builder reads it.

#include <Python.h>

namespace corvane::python {

/// How the interpreter calls an entry point.
enum class CallForm { no_arguments, fast_call_with_keywords };

/// One Python method of CorvaneClient.
struct MethodRecord {
  CallForm call_form;
  PyCFunction entry;  // the interpreter's one slot type for every call form
  const char* name;
  const char* doc;

  int flags() const {
    return call_form == CallForm::no_arguments ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;
  }
};

}  // namespace corvane::python
