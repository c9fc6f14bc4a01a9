/*
 * Holds the Python binding's shared call pieces: PyError wraps one exception instance, built from
 * the pending error or from a type and message, and hands it back to the interpreter on restore.
 * Internal failures print a report and become either a BaseException subclass or a thrown
 * InternalFailure. Arguments are matched by position and keyword, then converted by FromPython,
 * with TypeErrors renamed after their parameter. A client receiver is borrowed exclusively through
 * the object's borrow_flag: borrow_client_mut swaps 0 for -1 and ClientHold's destructor stores 0
 * again. Results become str and list objects, and a failure there counts as internal.
 */
#include "call_frame.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client_object.hpp"
#include "client_type.hpp"
#include "once_cell.hpp"
#include "runtime/internal_failure.hpp"

namespace corvane::python {

// ---- errors ---------------------------------------------------------------------------------

PyError PyError::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // PyErr_Fetch hands over and clears all three references; a null type means no error was
  // pending.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    return new_(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  // Normalizing turns a lazily stored value into an exception instance; the traceback is then
  // attached to it, so the PyError owns only the value and the type reference is dropped at scope
  // end.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_traceback = PyRef::steal(traceback);
  if (owned_traceback) PyException_SetTraceback(value, owned_traceback.get());
  return PyError(PyRef::steal(value));
}

PyError PyError::new_(PyObject* type, std::string_view message) {
  PyRef text = PyRef::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // If the message or the exception cannot be made, the error raised by that failure is returned
  // in its place, so callers still get an exception.
  if (!text) return fetch();
  PyRef value = PyRef::steal(PyObject_CallOneArg(type, text.get()));
  if (!value) return fetch();
  return PyError(std::move(value));
}

void PyError::restore() && {
  // PyErr_Restore takes ownership of all three arguments: the value is released from value_, the
  // type is borrowed from the value and so needs its own reference, and PyException_GetTraceback
  // already returns a new one.
  PyObject* value = value_.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

namespace {

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  // Strings with lone surrogates have no strict UTF-8 form; the fallback writes them as backslash
  // escapes.
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  PyRef escaped = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
  if (!escaped) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return std::string(PyBytes_AS_STRING(escaped.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(escaped.get())));
}

// `name` of the object's type as a str, or nothing.
std::optional<std::string> type_attribute(PyObject* object, const char* name) {
  // The lookup is on the type, not the instance, so an instance attribute cannot change the
  // reported name; a missing or non-str value gives nothing and its error is cleared.
  PyRef attribute =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), name));
  if (!attribute || !PyUnicode_Check(attribute.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(attribute.get(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string display_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return "<unprintable>";
  }
  return utf8_of(text.get());
}

PyError downcast_error(PyObject* value, std::string_view target) {
  std::string message = "'";
  // For an int passed where a string is wanted, this gives "'int' object cannot be converted to
  // 'PyString'".
  message += type_attribute(value, "__qualname__").value_or("<failed to extract type name>");
  message += "' object cannot be converted to '";
  message += target;
  message += "'";
  return PyError::new_(PyExc_TypeError, message);
}

// ---- internal failures and the guard --------------------------------------------------------

void fail_internally(std::string message) { throw InternalFailure(std::move(message)); }

void fail_after_printing(PyError error, std::string message) {
  // Restoring the error first lets PyErr_PrintEx print it to stderr before the C++ failure is
  // thrown.
  std::move(error).restore();
  PyErr_PrintEx(0);
  fail_internally(std::move(message));
}

namespace detail {

namespace {

constexpr const char* GENERIC_FAILURE_MESSAGE = "internal failure";

PyObject* internal_failure_type() {
  static OnceCell<PyRef> cell;
  if (const PyRef* type = cell.get()) return type->get();
  // Created once and cached; deriving from BaseException keeps `except Exception` handlers from
  // catching it.
  PyRef type = PyRef::steal(PyErr_NewExceptionWithDoc(
      "corvane_py.PanicException",
      "An internal failure of corvane_py (a broken invariant), not an error of the server.",
      PyExc_BaseException, nullptr));
  if (!type) throw InternalFailure("could not create the internal-failure exception class");
  return cell.get_or_store(std::move(type)).get();
}

void report(const char* message, const std::source_location& where) {
  char thread_name[64] = "<unnamed>";
  pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  std::fprintf(stderr, "thread '%s' hit an internal failure at %s:%u (%s): %s\n", thread_name,
               where.file_name(), static_cast<unsigned>(where.line()), where.function_name(),
               message);
  // Flushing makes the report visible even when the process aborts right after.
  std::fflush(stderr);
}

}  // namespace

PyError internal_failure_error(const char* message, const std::source_location& where) {
  // A null or empty message is replaced by the generic text before it is printed and raised.
  if (message == nullptr || *message == '\0') message = GENERIC_FAILURE_MESSAGE;
  report(message, where);
  PyObject* type = internal_failure_type();
  PyError error = PyError::new_(type, message);
  // new_ returns whatever error arose while building the exception, so anything but the exact
  // internal-failure type means raising it failed.
  if (!error.is_exactly(type))
    throw InternalFailure("could not raise the internal-failure exception");
  return error;
}

// Never returns: prints a fixed line, flushes, and aborts the process.
void abort_at_boundary() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// ---- argument matching ------------------------------------------------------------------------

bool Keywords::next(PyObject*& name, PyObject*& value) {
  // A dict is walked by PyDict_Next with position_ as its cursor; a names tuple indexes values_ at
  // the same position.
  if (dict_ != nullptr) return PyDict_Next(dict_, &position_, &name, &value) != 0;
  if (names_ == nullptr || position_ >= PyTuple_GET_SIZE(names_)) return false;
  name = PyTuple_GET_ITEM(names_, position_);
  value = values_[position_];
  ++position_;
  return true;
}

namespace {

std::string full_name(const SignatureView& signature) {
  std::string name;
  if (signature.class_name) {
    name += *signature.class_name;
    name += '.';
  }
  name += signature.method_name;
  name += "()";
  return name;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Gives "'a' and 'b'" for two names and "'a', 'b', and 'c'" for three.
    if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    list += '\'';
    list += names[i];
    list += '\'';
  }
  return list;
}

PyError matching_error(const SignatureView& signature, std::string_view rest) {
  return PyError::new_(PyExc_TypeError, full_name(signature) + std::string(rest));
}

}  // namespace

std::optional<PyError> match_into(const SignatureView& signature,
                                  std::span<PyObject* const> positional, Keywords keywords,
                                  std::span<PyObject*> slots) {
  const std::size_t count = signature.parameters.size();
  if (positional.size() > count) {
    // The count is exact when every parameter is required, as in "takes 2 positional arguments but
    // 3 were given", and a range otherwise.
    std::string counts =
        signature.required_count == count
            ? std::to_string(count)
            : "from " + std::to_string(signature.required_count) + " to " + std::to_string(count);
    return matching_error(signature, " takes " + counts + " positional arguments but " +
                                         std::to_string(positional.size()) +
                                         (positional.size() == 1 ? " was" : " were") + " given");
  }
  std::copy(positional.begin(), positional.end(), slots.begin());

  PyObject* name = nullptr;
  PyObject* value = nullptr;
  while (keywords.next(name, value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    // Non-str names and names without UTF-8 form match no parameter and end in the
    // unexpected-keyword error, shown through display_text.
    if (data == nullptr) PyErr_Clear();  // a name without UTF-8 form names no parameter
    std::string_view text = data ? std::string_view(data, static_cast<std::size_t>(size)) : "";
    auto parameter = data
                         ? std::find(signature.parameters.begin(), signature.parameters.end(), text)
                         : signature.parameters.end();
    if (parameter == signature.parameters.end()) {
      return matching_error(signature,
                            " got an unexpected keyword argument '" + display_text(name) + "'");
    }
    PyObject*& slot = slots[static_cast<std::size_t>(parameter - signature.parameters.begin())];
    // A parameter already filled by a positional or an earlier keyword is a duplicate.
    if (slot != nullptr) {
      return matching_error(signature,
                            " got multiple values for argument '" + std::string(*parameter) + "'");
    }
    slot = value;
  }

  std::vector<std::string_view> missing;
  // Missing parameters are gathered from the leading required_count slots, so all of them are
  // listed in one message.
  for (std::size_t i = 0; i < signature.required_count; ++i) {
    if (slots[i] == nullptr) missing.push_back(signature.parameters[i]);
  }
  if (!missing.empty()) {
    return matching_error(signature, " missing " + std::to_string(missing.size()) +
                                         " required positional " +
                                         (missing.size() == 1 ? "argument" : "arguments") + ": " +
                                         quoted_list(missing));
  }
  return std::nullopt;
}

// ---- argument conversion ----------------------------------------------------------------------

namespace {
// Target names shown in the downcast messages.
constexpr std::string_view STRING_KIND = "PyString";
constexpr std::string_view BOOLEAN_KIND = "PyBool";
constexpr std::string_view STR_AS_SEQUENCE = "Can't extract `str` to `Vec`";

bool is_numpy_bool(PyObject* value) {
  // A numpy boolean is recognised by its type's __module__ and __name__, which is "bool_" or
  // "bool".
  if (type_attribute(value, "__module__") != "numpy") return false;
  auto name = type_attribute(value, "__name__");
  return name == "bool_" || name == "bool";
}

PyResult<bool> exact_bool(PyObject* value) {
  if (!PyBool_Check(value)) return fail(downcast_error(value, BOOLEAN_KIND));
  return value == Py_True;
}
}  // namespace

PyResult<std::string_view> FromPython<std::string_view>::extract(PyObject* value) {
  if (!PyUnicode_Check(value)) return fail(downcast_error(value, STRING_KIND));
  Py_ssize_t size = 0;
  // The view points into the str object's cached UTF-8 buffer and is valid only while that object
  // lives.
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) return fail(PyError::fetch());
  return std::string_view(data, static_cast<std::size_t>(size));
}

PyResult<bool> FromPython<bool>::extract(PyObject* value) {
  // Exact bools, and any object that is not a numpy boolean, go straight to exact_bool, so ints
  // and other truthy objects get a downcast error.
  if (PyBool_Check(value) || !is_numpy_bool(value)) return exact_bool(value);
  // __bool__ is fetched from the type and called with the value as its argument; its result must
  // itself be an exact bool.
  PyRef method =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__bool__"));
  if (!method) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(PyError::fetch());
    PyErr_Clear();
    return fail(PyError::new_(PyExc_TypeError,
                              "object of type '" +
                                  display_text(reinterpret_cast<PyObject*>(Py_TYPE(value))) +
                                  "' does not define a '__bool__' conversion"));
  }
  PyRef result = PyRef::steal(PyObject_CallOneArg(method.get(), value));
  if (!result) return fail(PyError::fetch());
  return exact_bool(result.get());
}

PyResult<std::optional<std::string_view>> FromPython<std::optional<std::string_view>>::extract(
    PyObject* value) {
  if (value == Py_None) return std::nullopt;
  PyResult<std::string_view> text = FromPython<std::string_view>::extract(value);
  if (!text) return fail(std::move(text.error()));
  return *text;
}

PyResult<std::vector<std::string>> FromPython<std::vector<std::string>>::extract(PyObject* value) {
  // A str is itself a sequence of characters, so it is rejected before the sequence check.
  if (PyUnicode_Check(value)) return fail(PyError::new_(PyExc_TypeError, STR_AS_SEQUENCE));
  if (!PySequence_Check(value)) return fail(downcast_error(value, "Sequence"));
  std::vector<std::string> texts;
  // The reported length only reserves room, and only a little: a sequence may claim anything.
  constexpr Py_ssize_t MOST_TEXTS = 4096;
  // A failing length is not an error here; the iteration decides.
  if (const Py_ssize_t length = PySequence_Size(value); length < 0) {
    PyErr_Clear();
  } else {
    texts.reserve(static_cast<std::size_t>(std::min(length, MOST_TEXTS)));
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return fail(PyError::fetch());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    PyResult<std::string_view> text = FromPython<std::string_view>::extract(item.get());
    if (!text) return fail(std::move(text.error()));
    // Each text is copied into a std::string because its view dies with the item reference at the
    // end of the iteration.
    texts.emplace_back(*text);
  }
  // PyIter_Next returns null both at the end and on error; a pending error tells them apart.
  if (PyErr_Occurred()) return fail(PyError::fetch());
  return texts;
}

PyError with_argument_name(PyError error, std::string_view parameter) {
  // Only an exact TypeError is renamed; any other error passes through unchanged.
  if (!error.is_exactly(PyExc_TypeError)) return error;
  // For example "argument 'path': 'int' object cannot be converted to 'PyString'".
  PyError renamed = PyError::new_(
      PyExc_TypeError, "argument '" + std::string(parameter) + "': " + display_text(error.value()));
  // The cause is carried over; GetCause returns a new reference, which SetCause takes.
  if (PyObject* cause = PyException_GetCause(error.value())) {
    PyException_SetCause(renamed.value(), cause);
  }
  return renamed;
}

// ---- receiver -------------------------------------------------------------------------------

ClientHold::ClientHold(CorvaneClientObject* object)
    : receiver_(PyRef::borrow(reinterpret_cast<PyObject*>(object))) {}

ClientHold::~ClientHold() {
  // Only a hold that still has its receiver resets the flag; the release store pairs with the
  // acquiring exchange in borrow_client_mut.
  if (receiver_) {
    reinterpret_cast<CorvaneClientObject*>(receiver_.get())
        ->borrow_flag.store(0, std::memory_order_release);
  }
}

BlockingClient& ClientHold::client() const {
  // The reference points into the receiver, which the hold keeps alive, and is valid only while
  // the hold exists.
  return reinterpret_cast<CorvaneClientObject*>(receiver_.get())->blocking_client();
}

PyResult<ClientHold> borrow_client_mut(PyObject* receiver) {
  PyResult<PyTypeObject*> type = ensure_client_type();
  // Failing to build the client type is treated as internal: printed, then thrown, never returned.
  if (!type) {
    fail_after_printing(std::move(type.error()),
                        "failed to create type object for " + std::string(CLASS_NAME));
  }
  auto* object = reinterpret_cast<CorvaneClientObject*>(receiver);
  // Objects of another type, or ones whose construction did not complete, are refused with a
  // downcast error.
  if (!PyObject_TypeCheck(receiver, *type) || !object->constructed) {
    return fail(downcast_error(receiver, CLASS_NAME));
  }
  std::int32_t expected = 0;
  // Only a flag of 0 is swapped for -1; any other value means a hold is active and gives "Already
  // borrowed".
  if (!object->borrow_flag.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    return fail(PyError::new_(PyExc_RuntimeError, "Already borrowed"));
  }
  return ClientHold(object);
}

// ---- results --------------------------------------------------------------------------------

PyError to_runtime_error(const CorvaneError& error) {
  return PyError::new_(PyExc_RuntimeError, error.to_string());
}

PyRef to_python(std::string_view text) {
  PyRef object =
      PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  // Text that is not valid UTF-8 makes the conversion fail, which counts as an internal failure.
  if (!object) fail_after_printing(PyError::fetch(), std::string(API_CALL_FAILED));
  return object;
}

PyRef to_python(const std::vector<std::string>& texts) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) fail_after_printing(PyError::fetch(), std::string(API_CALL_FAILED));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // PyList_SET_ITEM takes the reference, so each new str is released from its PyRef.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_python(texts[i]).release());
  }
  return list;
}

}  // namespace corvane::python
