"""Drives a window through AT-SPI, as a screen reader or a switch device would, where no
keyboard or mouse can be simulated (a Wayland compositor). Run with the system Python,
which has the Atspi bindings (gir1.2-atspi-2.0):

    atspi_driver.py APP select-and-press LIST_NAME ITEM BUTTON
    atspi_driver.py APP describe

The first finds the application APP, selects the item ITEM in the list named LIST_NAME
and presses the button BUTTON. The second prints, as JSON, what a screen reader learns
of APP: its top-level objects (role and name) and its push buttons (name, focused,
enabled). Exit code 0 when done, 1 when something was not found."""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find(node, test, depth=0):
    if node is None or depth > 30:
        return None
    if test(node):
        return node
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), test, depth + 1)
        if found:
            return found
    return None


def application(name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                return app
        time.sleep(0.2)
    return None


def describe(app):
    def states(node):
        state = node.get_state_set()
        return {"focused": state.contains(Atspi.StateType.FOCUSED),
                "enabled": state.contains(Atspi.StateType.ENABLED)}

    buttons = []

    def collect(node):
        if node.get_role() == Atspi.Role.PUSH_BUTTON:
            buttons.append(dict(name=node.get_name(), **states(node)))
        return False  # visits every node

    find(app, collect)
    tops = [app.get_child_at_index(i) for i in range(app.get_child_count())]
    print(json.dumps({"windows": [{"role": t.get_role_name(), "name": t.get_name()} for t in tops if t],
                      "buttons": buttons}))
    return 0


def main():
    app_name, command = sys.argv[1:3]
    if command not in ("select-and-press", "describe"):
        return 2
    app = application(app_name)
    if app is None:
        print(f"no application {app_name}", file=sys.stderr)
        return 1
    if command == "describe":
        return describe(app)
    list_name, item, button = sys.argv[3:6]
    entries = find(app, lambda n: n.get_name() == list_name and n.get_role() in (Atspi.Role.LIST, Atspi.Role.TABLE,
                                                                                 Atspi.Role.TREE, Atspi.Role.TREE_TABLE))
    if entries is None:
        print(f"no list {list_name}", file=sys.stderr)
        return 1
    index = None
    for i in range(entries.get_child_count()):
        child = entries.get_child_at_index(i)
        if child is not None and child.get_name() == item:
            index = i
            break
    if index is None:
        seen = [entries.get_child_at_index(i) for i in range(min(entries.get_child_count(), 20))]
        print(f"no item {item} among", [(c.get_name(), c.get_role_name()) for c in seen if c], file=sys.stderr)
        return 1
    # Accessible objects carry their interfaces' methods themselves.
    # A list item's one action, Toggle, selects it as a click does.
    child = entries.get_child_at_index(index)
    actions = [Atspi.Action.get_action_name(child, i) for i in range(Atspi.Action.get_n_actions(child))]
    if "Toggle" not in actions or not Atspi.Action.do_action(child, actions.index("Toggle")):
        print(f"{item} could not be selected: {actions}", file=sys.stderr)
        return 1
    target = find(app, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name().replace("&", "") == button)
    if target is None:
        print(f"no button {button}", file=sys.stderr)
        return 1
    names = [Atspi.Action.get_action_name(target, i) for i in range(Atspi.Action.get_n_actions(target))]
    press = next((i for i, n in enumerate(names) if n.lower() in ("press", "click", "activate")), None)
    if press is None:
        print(f"the button {button} has no press action: {names}", file=sys.stderr)
        return 1
    return 0 if Atspi.Action.do_action(target, press) else 1


if __name__ == "__main__":
    sys.exit(main())
