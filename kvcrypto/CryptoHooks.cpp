// The crypto library's prompt hooks: a UI method that answers a password prompt by
// itself when the caller already gave the password, and the PEM password callback.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

// The prompt can be answered from the caller's data: a default-password prompt or
// verify string whose UI user data holds a non-empty password.
const char* presetPassword(UI* ui, UI_STRING* uis) {
  if (!(UI_get_input_flags(uis) & UI_INPUT_FLAG_DEFAULT_PWD)) return nullptr;
  UI_string_types type = UI_get_string_type(uis);
  if (type != UIT_PROMPT && type != UIT_VERIFY) return nullptr;
  auto* data = static_cast<pw_cb_data*>(UI_get0_user_data(ui));
  if (!data || !data->password) return nullptr;
  const char* password = static_cast<const char*>(data->password);
  return password[0] ? password : nullptr;
}

int ui_open(UI* ui) { return UI_method_get_opener(UI_OpenSSL())(ui); }

int ui_read(UI* ui, UI_STRING* uis) {
  if (const char* password = presetPassword(ui, uis)) {
    UI_set_result(ui, uis, password);
    return 1;
  }
  return UI_method_get_reader(UI_OpenSSL())(ui, uis);
}

int ui_write(UI* ui, UI_STRING* uis) {
  if (presetPassword(ui, uis)) return 1;
  return UI_method_get_writer(UI_OpenSSL())(ui, uis);
}

int ui_close(UI* ui) { return UI_method_get_closer(UI_OpenSSL())(ui); }

}  // namespace

int setup_ui_method() {
  KvState& s = kvState();
  if (s.ui_method) return 0;
  UI_METHOD* method = UI_create_method("OpenSSL application user interface");
  UI_method_set_opener(method, ui_open);
  UI_method_set_reader(method, ui_read);
  UI_method_set_writer(method, ui_write);
  UI_method_set_closer(method, ui_close);
  s.ui_method = method;
  return 0;
}

void destroy_ui_method() {
  KvState& s = kvState();
  if (s.ui_method) {
    UI_destroy_method(s.ui_method);
    s.ui_method = nullptr;
  }
}

int password_callback(char* buffer, int size, int verify, pw_cb_data* data) {
  if (!buffer || size <= 0) return 0;
  if (data && data->password) {
    const char* password = static_cast<const char*>(data->password);
    int n = static_cast<int>(std::strlen(password));
    if (n > size) n = size;
    std::memcpy(buffer, password, static_cast<size_t>(n));
    return n;
  }
  UI* ui = UI_new_method(kvState().ui_method);
  if (!ui) return 0;
  const char* promptInfo = data ? data->prompt_info : nullptr;
  char* prompt = UI_construct_prompt(ui, "pass phrase", promptInfo);
  if (!prompt) {
    UI_free(ui);
    return 0;
  }
  const int minLength = 4;
  // The answer lands in the caller's buffer: never ask for more than it holds.
  const int maxLength = size - 1 < 8191 ? size - 1 : 8191;
  int ok = UI_add_input_string(ui, prompt, UI_INPUT_FLAG_DEFAULT_PWD, buffer, minLength, maxLength);
  char* check = nullptr;
  if (ok >= 0 && verify) {
    check = static_cast<char*>(OPENSSL_malloc(static_cast<size_t>(size)));
    if (check)
      ok = UI_add_verify_string(ui, prompt, UI_INPUT_FLAG_DEFAULT_PWD, check, minLength, maxLength, buffer);
    else
      ok = -1;
  }
  if (ok >= 0) {
    do {
      ok = UI_process(ui);
    } while (ok < 0 && UI_ctrl(ui, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr));
  }
  if (check) OPENSSL_clear_free(check, static_cast<size_t>(size));
  int result = 0;
  if (ok >= 0) {
    result = static_cast<int>(strnlen(buffer, static_cast<size_t>(size)));
  } else {
    OPENSSL_cleanse(buffer, static_cast<size_t>(size));
  }
  UI_free(ui);
  OPENSSL_free(prompt);
  return result;
}
