"""Reads the running program's controls over AT-SPI, as a screen reader does.

Runs inside a private session bus (atspi_check.sh): starts Xvfb, the accessibility bus and the
program, then walks the program's accessible tree. Exit 77 when a piece is missing here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print(f"atspi: SKIP: {why}")
    sys.exit(SKIP)


def fail(why):
    print(f"atspi: FAIL: {why}")
    sys.exit(1)


try:
    import dbus
except ImportError:
    skip("python3-dbus is not installed")

LAUNCHERS = ["/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"]
BUS_SERVICE = "/usr/share/dbus-1/services/org.a11y.Bus.service"
ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
LABELLED_BY = 2  # AtspiRelationType


def wait_for(condition, seconds, what, explain=lambda: ""):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail(f"timed out waiting for {what}{explain()}")


def report(root, proc, log):
    try:
        apps = [child.text("Name") for child in root.children()]
    except dbus.DBusException as error:
        apps = [str(error)]
    log.seek(0)
    return f"; applications {apps}; program exit {proc.poll()}; its output:\n{log.read()[-2000:]}"


class Node:
    def __init__(self, bus, name, path):
        self.bus, self.name, self.path = bus, name, path
        self.obj = bus.get_object(name, path, introspect=False)

    def prop(self, interface, key):
        return self.obj.Get(interface, key, dbus_interface=PROPERTIES)

    def text(self, key):
        return str(self.prop(ACCESSIBLE, key))

    def role(self):
        return str(self.obj.GetRoleName(dbus_interface=ACCESSIBLE))

    def children(self):
        return [Node(self.bus, str(n), str(p))
                for n, p in self.obj.GetChildren(dbus_interface=ACCESSIBLE)]

    def labelled_by(self):
        names = []
        for kind, targets in self.obj.GetRelationSet(dbus_interface=ACCESSIBLE):
            if kind == LABELLED_BY:
                names += [Node(self.bus, str(n), str(p)).text("Name") for n, p in targets]
        return names


def walk(node, depth=0):
    yield node
    if depth < 12:
        for child in node.children():
            yield from walk(child, depth + 1)


def main():
    program = sys.argv[1]
    if not any(os.path.exists(p) for p in LAUNCHERS) or not os.path.exists(BUS_SERVICE):
        skip("at-spi2-core (the accessibility bus) is not installed")
    if not shutil.which("Xvfb"):
        skip("Xvfb is not installed")

    work = tempfile.mkdtemp(prefix="sonvero-atspi-")
    procs = []
    try:
        home = os.path.join(work, "home")
        music = os.path.join(home, "Music")
        os.makedirs(os.path.join(music, "sub"))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_RUNTIME_DIR=work)

        display_r, display_w = os.pipe()
        procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(display_w), "-screen", "0",
                                       "1024x768x24", "-nolisten", "tcp"],
                                      pass_fds=[display_w], stderr=subprocess.DEVNULL))
        os.close(display_w)
        display = os.read(display_r, 64).decode().strip()
        if not display:
            fail("Xvfb did not start")
        env["DISPLAY"] = ":" + display

        # The session bus starts the accessibility bus on the first request, once: asked here
        # before the program starts, so that both use the same one.
        session = dbus.SessionBus()
        address = wait_for(lambda: bus_address(session), 10, "the accessibility bus")
        a11y = dbus.bus.BusConnection(address)

        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", ASAN_OPTIONS="detect_leaks=0")
        log = open(os.path.join(work, "program.log"), "w+")
        program_proc = subprocess.Popen([program], cwd=music, env=env,
                                        stdout=log, stderr=subprocess.STDOUT)
        procs.append(program_proc)

        root = Node(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        app = wait_for(lambda: find_app(root), 60, "the program on the accessibility bus",
                       lambda: report(root, program_proc, log))
        nodes = wait_for(lambda: described(app), 30, "the main window's controls")
        check(nodes)
        print("atspi: names, descriptions and values read as a screen reader reads them")
    finally:
        for proc in reversed(procs):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


def bus_address(session):
    try:
        bus = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        return str(bus.GetAddress(dbus_interface="org.a11y.Bus"))
    except dbus.DBusException:
        return None


def find_app(root):
    try:
        for child in root.children():
            if child.text("Name") == "Sonvero":
                return child
    except dbus.DBusException:
        pass
    return None


def described(app):
    try:
        nodes = list(walk(app))
    except dbus.DBusException:
        return None
    if any(n.text("Description") == "Opens the maker's web page" for n in nodes):
        return nodes
    return None


def check(nodes):
    def one(role, name=None, description=None):
        found = [n for n in nodes if n.role() == role
                 and (name is None or n.text("Name") == name)
                 and (description is None or n.text("Description") == description)]
        if len(found) != 1:
            seen = sorted({(n.role(), n.text("Name")) for n in nodes})
            fail(f"expected one {role} {name!r} {description!r}, found {len(found)}; seen {seen}")
        return found[0]

    drive = one("combo box", description="The drive whose folders are listed")
    if drive.labelled_by() != ["Drive"]:
        fail(f"the drive box is labelled by {drive.labelled_by()}")
    folders = one("list", "Folders")
    items = [c.text("Name") for c in folders.children() if c.role() == "list item"]
    if "Music" not in items or "sub" not in items:
        fail(f"folder items read {items}")
    if any(item.startswith(" ") for item in items):
        fail(f"folder items read with their indentation: {items}")
    one("list", "MIDI files")
    volume = one("slider", "Volume", "Volume of the sound output")
    if int(volume.prop("org.a11y.atspi.Value", "MaximumValue")) != 100:
        fail("the volume is not read in percent")
    one("link", "Kelbrin", "Opens the maker's web page")
    size = [n for n in nodes if n.text("Description") == "Size of the selected file"]
    if len(size) != 1 or not size[0].text("Name").startswith("Size :"):
        fail("the size label is not named by its text")


if __name__ == "__main__":
    main()
