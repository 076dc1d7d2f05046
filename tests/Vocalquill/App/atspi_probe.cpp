// Answers one question about the windows on the accessibility bus of $DBUS_SESSION_BUS_ADDRESS,
// as a screen reader would ask it, then exits; only elements on screen count.
//
//   atspi_probe labels        prints the text of every label, one a line
//   atspi_probe press <name>  presses the control of that name; fails when there is none
//   atspi_probe open-combo    opens the list of the first combo box; fails without one
//   atspi_probe enabled <name>
//                             succeeds when the control of that name is enabled
//   atspi_probe focus-password
//                             gives the keyboard focus to the first password field; fails
//                             without one

#include <atspi/atspi.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Visits every element on screen, until `visit` returns true; true when it did.
bool walk(const std::function<bool(AtspiAccessible*, AtspiRole, const std::string&)>& visit) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return false;
  bool stop = false;
  std::function<void(AtspiAccessible*, int)> down = [&](AtspiAccessible* node, int depth) {
    if (stop || depth > 40) return;
    if (depth > 1) {
      AtspiStateSet* states = atspi_accessible_get_state_set(node);
      const bool showing =
          states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      if (states != nullptr) g_object_unref(states);
      if (!showing) return;
    }
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    gchar* name = atspi_accessible_get_name(node, nullptr);
    const std::string text = name != nullptr ? name : "";
    g_free(name);
    if (visit(node, role, text)) {
      stop = true;
      return;
    }
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children && !stop; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        down(child, depth + 1);
        g_object_unref(child);
      }
    }
  };
  down(desktop, 0);
  g_object_unref(desktop);
  return stop;
}

bool press(const std::string& wanted) {
  return walk([&](AtspiAccessible* node, AtspiRole role, const std::string& name) {
    if (name != wanted || role == ATSPI_ROLE_LABEL) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (action == nullptr) return false;
    bool pressed = false;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count && !pressed; ++i) {
      gchar* what = atspi_action_get_action_name(action, i, nullptr);
      const std::string verb = what != nullptr ? what : "";
      g_free(what);
      if (verb == "Press" || verb == "press" || verb == "click" || verb == "Toggle") {
        pressed = atspi_action_do_action(action, i, nullptr);
      }
    }
    g_object_unref(action);
    return pressed;
  });
}

bool openFirstComboBox() {
  return walk([](AtspiAccessible* node, AtspiRole role, const std::string&) {
    if (role != ATSPI_ROLE_COMBO_BOX) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (action == nullptr) return false;
    const bool opened = atspi_action_get_n_actions(action, nullptr) > 0 &&
                        atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return opened;
  });
}

bool enabled(const std::string& wanted) {
  return walk([&](AtspiAccessible* node, AtspiRole role, const std::string& name) {
    if (name != wanted || role == ATSPI_ROLE_LABEL) return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool on = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    if (states != nullptr) g_object_unref(states);
    return on;
  });
}

bool focusFirstPasswordField() {
  return walk([](AtspiAccessible* node, AtspiRole role, const std::string&) {
    if (role != ATSPI_ROLE_PASSWORD_TEXT) return false;
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (component == nullptr) return false;
    const bool focused = atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
    return focused;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || atspi_init() < 0) return 2;
  const std::string command = argv[1];
  if (command == "labels") {
    walk([](AtspiAccessible*, AtspiRole role, const std::string& name) {
      if (role == ATSPI_ROLE_LABEL) std::printf("%s\n", name.c_str());
      return false;
    });
    return 0;
  }
  if (command == "press" && argc == 3) return press(argv[2]) ? 0 : 1;
  if (command == "open-combo") return openFirstComboBox() ? 0 : 1;
  if (command == "enabled" && argc == 3) return enabled(argv[2]) ? 0 : 1;
  if (command == "focus-password") return focusFirstPasswordField() ? 0 : 1;
  return 2;
}
