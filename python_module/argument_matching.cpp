/*
 * Matches the arguments of a Python call to a method's parameter list, filling one borrowed value
 * per parameter or building a TypeError worded like the interpreter's. Keywords walks either a
 * fast call's names tuple beside its values or a dict, through one cursor. match_into places the
 * positional arguments first, then each keyword, then checks that the leading required parameters
 * are filled; full_name and quoted_list shape the error texts.
 */
#include "argument_matching.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::python {

bool Keywords::next(PyObject*& name, PyObject*& value) {
  // For a dict, position_ is PyDict_Next's own cursor; for a tuple it indexes both the names and
  // values_, so values_[i] is taken as the value of the i-th name.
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
    // Two names take " and " without a comma; three or more use ", " and then ", and " before the
    // last.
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
  // With 1 of 3 parameters required and 4 given, the text reads "f() takes from 1 to 3 positional
  // arguments but 4 were given".
  if (positional.size() > count) {
    std::string counts =
        signature.required_count == count
            ? std::to_string(count)
            : "from " + std::to_string(signature.required_count) + " to " + std::to_string(count);
    return matching_error(signature, " takes " + counts + " positional arguments but " +
                                         std::to_string(positional.size()) +
                                         (positional.size() == 1 ? " was" : " were") + " given");
  }
  // Positionals fill the leading slots; the duplicate and missing checks below rely on every other
  // slot starting null.
  std::copy(positional.begin(), positional.end(), slots.begin());

  PyObject* name = nullptr;
  PyObject* value = nullptr;
  while (keywords.next(name, value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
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
    // A slot already set by a positional or by an earlier keyword gives the duplicate error.
    if (slot != nullptr) {
      return matching_error(signature,
                            " got multiple values for argument '" + std::string(*parameter) + "'");
    }
    slot = value;
  }

  std::vector<std::string_view> missing;
  // Only the first required_count parameters are checked, so required parameters are taken to lead
  // the list.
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

}  // namespace corvane::python
