#!/usr/bin/env python3
"""Writes reraderavi/src/app/texts/third_party_licences.txt, the licence list of
the information page, from the licence texts of this machine's packages
(/usr/share/common-licenses and /usr/share/doc/<package>/copyright of Debian 12)
and the icons' own LICENSE. The build never runs this: the text is committed.
Run it again after a change of the components or of their versions:

    scripts/licence-texts.py [build/reraderavi/velnari-messagerie]

Every shared library that the program and the Qt plugins it loads link (as
ldd resolves them) is named, by its file name, in the "Utilisée par" line of
the block of its package; a test checks this against the built program."""

import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TARGET = ROOT / "reraderavi/src/app/texts/third_party_licences.txt"
ICONS_LICENSE = ROOT / "reraderavi/ui/icons/LICENSE"
FETCH_ICONS = ROOT / "scripts/fetch-icons.sh"
COMMON = pathlib.Path("/usr/share/common-licenses")
DOC = pathlib.Path("/usr/share/doc")
RULE = "=" * 48

HEADING = "LICENCES DES COMPOSANTS TIERS"
INTRODUCTION = (
    "velnari-messagerie est construit sur les composants libres ci-dessous. Les "
    "bibliothèques sont celles du système, liées dynamiquement au programme ; les "
    "icônes Lucide sont incorporées au programme. Pour chaque licence figurent son "
    "nom, les composants qui l'utilisent avec leur version, puis son texte intégral, "
    "précédé des mentions de droit d'auteur que la licence demande de reproduire. "
    "Viennent ensuite les bibliothèques du système que ces composants chargent à "
    "leur tour, chacune avec l'avis de droit d'auteur et de licence complet de son "
    "paquet Debian, puis les textes de licence auxquels ces avis renvoient. Chaque "
    "ligne « Utilisée par » nomme aussi les fichiers des bibliothèques concernées."
)


def fail(message):
    sys.exit(f"licence-texts: {message}")


def version(package):
    try:
        text = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                              capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        fail(f"paquet {package} introuvable")
    # The upstream version: no epoch, no Debian revision or repacking mark.
    text = re.sub(r"^\d+:", "", text)
    text = re.sub(r"^0~", "", text)
    text = re.sub(r"-[^-]*$", "", text)
    return re.sub(r"\+(dfsg|ds)\d*$", "", text)


def lucide_version():
    found = re.search(r"^version=(\S+)$", FETCH_ICONS.read_text(), re.M)
    if not found:
        fail("version de lucide-static introuvable dans scripts/fetch-icons.sh")
    return found.group(1)


def common_licence(name):
    path = COMMON / name
    if not path.is_file():
        fail(f"{path} introuvable")
    return path.read_text().strip("\n")


def dep5_paragraphs(package):
    path = DOC / package / "copyright"
    if not path.is_file():
        fail(f"{path} introuvable")
    paragraphs = []
    for block in re.split(r"\n\s*\n", path.read_text()):
        fields = {}
        key = None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key].append(line)
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = [value.strip()]
        if fields:
            paragraphs.append(fields)
    return paragraphs


def body(lines):
    # DEP-5 continuation lines: one leading space, " ." for an empty line.
    out = []
    for line in lines:
        line = line[1:] if line.startswith(" ") else line.lstrip("\t")
        out.append("" if line == "." else line.rstrip())
    return "\n".join(out).strip("\n")


def dep5_licence(package, name):
    """The licence's text: its stand-alone paragraph, else the text given in a Files paragraph."""
    paragraphs = dep5_paragraphs(package)
    for fields in paragraphs:
        if "Files" not in fields and fields.get("License", [""])[0] == name and len(fields["License"]) > 1:
            return body(fields["License"][1:])
    for fields in paragraphs:
        if fields.get("License", [""])[0] == name and len(fields["License"]) > 1:
            return body(fields["License"][1:])
    fail(f"licence {name} absente de {package}")


def dep5_copyright(package, files="*"):
    for fields in dep5_paragraphs(package):
        if fields.get("Files", [""])[0] == files:
            first, *rest = fields["Copyright"]
            lines = [first] + [line.strip() for line in rest]
            return "\n".join(line if line.lower().startswith("copyright") else "Copyright " + line
                             for line in lines if line)
    fail(f"mention de droit d'auteur absente de {package}")


def icons_licence_parts():
    text = ICONS_LICENSE.read_text()
    isc, _, feather = text.partition("\n---\n")
    isc_text = isc.strip("\n")
    mit = feather.split("The MIT License (MIT) (for the icons listed above)", 1)
    if len(mit) != 2:
        fail("texte MIT des icônes dérivées de Feather introuvable")
    return isc_text, mit[1].strip("\n")


QT_PLUGINS = pathlib.Path("/usr/lib/x86_64-linux-gnu/qt6/plugins")
QT_QML = pathlib.Path("/usr/lib/x86_64-linux-gnu/qt6/qml")
# What Qt opens at run time for this interface: the X11 platform and its GL
# integrations, the input methods, the SVG image and icon readers, and the
# plugins of the QML modules the pages import.
RUNTIME_PLUGINS = ["platforms/libqxcb.so", "platforms/libqoffscreen.so", "xcbglintegrations",
                   "platforminputcontexts", "imageformats/libqsvg.so", "iconengines/libqsvgicon.so"]
QML_MODULES = ["QtQml", "QtQuick/Controls", "QtQuick/Layouts", "QtQuick/Shapes", "QtQuick/Templates",
               "QtQuick/Window", "QtQuick/Dialogs"]


def loaded_files(program):
    files = [program]
    for name in RUNTIME_PLUGINS:
        path = QT_PLUGINS / name
        files += sorted(path.glob("*.so")) if path.is_dir() else [path]
    for name in QML_MODULES:
        files += sorted((QT_QML / name).rglob("*.so"))
    return [f for f in files if pathlib.Path(f).is_file()]


def linked_libraries(files):
    """The resolved path of every library ldd lists for the files."""
    found = set()
    for path in files:
        out = subprocess.run(["ldd", str(path)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            match = re.search(r"=>\s+(/\S+)", line)
            if match:
                found.add(match.group(1))
    return sorted(found)


def owning_package(path):
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real, re.sub(r"^/usr/lib/", "/lib/", real),
                                    re.sub(r"^/lib/", "/usr/lib/", path)]):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0].strip()
    fail(f"aucun paquet ne fournit {path}")


def sonames_by_package(program):
    packages = {}
    for library in linked_libraries(loaded_files(program)):
        packages.setdefault(owning_package(library), set()).add(os.path.basename(library))
    return packages


def with_libraries(used_by, packages, sonames):
    names = sorted({name for package in packages for name in sonames.get(package, ())})
    return used_by + (" ; bibliothèques : " + ", ".join(names) if names else "")


COMMON_NAMES = {
    "GPL-2": "GNU General Public License, version 2 (GPL-2.0)",
    "GPL-3": "GNU General Public License, version 3 (GPL-3.0)",
    "LGPL-2": "GNU Library General Public License, version 2 (LGPL-2.0)",
    "LGPL-2.1": "GNU Lesser General Public License, version 2.1 (LGPL-2.1)",
    "LGPL-3": "GNU Lesser General Public License, version 3 (LGPL-3.0)",
    "GFDL-1.2": "GNU Free Documentation License, version 1.2",
    "GFDL-1.3": "GNU Free Documentation License, version 1.3",
    "Apache-2.0": "Apache License, version 2.0",
    "Artistic": "Artistic License",
    "BSD": "Licence BSD (Regents of the University of California)",
    "MPL-1.1": "Mozilla Public License, version 1.1",
    "MPL-2.0": "Mozilla Public License, version 2.0",
    "CC0-1.0": "Creative Commons Zero 1.0 Universal (CC0-1.0)",
}


def main():
    program = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build/reraderavi/velnari-messagerie")
    if not program.is_file():
        fail(f"{program} introuvable : construisez d'abord le programme")
    sonames = sonames_by_package(program)

    qt = version("libqt6core6")
    qt_modules = "QtCore, QtGui, QtDBus, QtQml, QtQuick, Qt Quick Controls, Qt Quick Dialogs, QtSvg"
    openssl = version("libssl3")
    icu = version("libicu72")
    curl = version("libcurl4")
    argon2 = version("libargon2-1")
    zxcvbn = version("libzxcvbn0")
    json = version("nlohmann-json3-dev")
    lucide = lucide_version()
    lucide_isc, feather_mit = icons_licence_parts()
    qt_packages = sorted(p for p in sonames if p.startswith("libqt6"))

    expat = dep5_licence("nlohmann-json3-dev", "Expat")
    # name, components, packages whose libraries the block names, text
    blocks = [
        ("GNU Lesser General Public License, version 3 (LGPL-3.0)",
         f"Qt {qt} ({qt_modules})", qt_packages,
         dep5_copyright("libqt6core6") + "\n\n" + common_licence("LGPL-3")),
        ("GNU General Public License, version 3 (GPL-3.0)",
         f"Qt {qt} (la LGPL-3.0 complète la GPL-3.0, reproduite ici)", [],
         common_licence("GPL-3")),
        ("Apache License, version 2.0",
         f"OpenSSL {openssl} ; libargon2 {argon2} (au choix avec la CC0 1.0)", ["libssl3", "libargon2-1"],
         dep5_copyright("libssl3") + "\n\n" + common_licence("Apache-2.0")),
        ("Creative Commons Zero 1.0 Universal (CC0-1.0)",
         f"libargon2 {argon2} (au choix avec la licence Apache 2.0)", [],
         dep5_copyright("libargon2-1") + "\n\n" + common_licence("CC0-1.0")),
        ("Licence ICU (Unicode, Inc., de type MIT)",
         f"ICU {icu}", ["libicu72"],
         dep5_copyright("libicu72") + "\n\n" + dep5_licence("libicu72", "MIT")),
        ("Licence curl",
         f"libcurl {curl}", ["libcurl4"],
         dep5_copyright("libcurl4") + "\n\n" + dep5_licence("libcurl4", "curl")),
        ("Licence MIT (Expat)",
         f"nlohmann/json {json} ; zxcvbn-c {zxcvbn} (code et liste de mots anglais) ; "
         f"icônes Lucide {lucide} dérivées de Feather", ["libzxcvbn0"],
         dep5_copyright("nlohmann-json3-dev") + "\n" + dep5_copyright("libzxcvbn0") + "\n"
         + "Copyright (c) 2012-2016 Dan Wheeler and Dropbox, Inc.\n\n" + expat
         + "\n\n" + feather_mit),
        ("Creative Commons Attribution-ShareAlike 3.0 (CC-BY-SA-3.0)",
         f"zxcvbn-c {zxcvbn} (listes des mots de passe courants et des mots des films et séries, "
         "intégrées à la bibliothèque)", [],
         "Copyright (C) 2011 Mark Burnett\nCopyright (C) 2006 Wiktionary Contributors\n\n"
         + dep5_licence("libzxcvbn0", "CC-BY-SA-3.0")),
        ("Domaine public",
         f"zxcvbn-c {zxcvbn} (listes de prénoms et de noms du Bureau du recensement des États-Unis)", [],
         dep5_licence("libzxcvbn0", "public-domain")),
        ("ISC License",
         f"icônes Lucide {lucide} (lucide-static)", [],
         lucide_isc),
    ]
    covered = {package for _, _, packages, _ in blocks for package in packages}

    # The libraries these components link in turn: each package's own notice,
    # in full, one block per distinct notice (packages of one source share it).
    notices = {}
    for package in sorted(set(sonames) - covered):
        path = DOC / package / "copyright"
        if not path.is_file():
            fail(f"{path} introuvable")
        notices.setdefault(path.read_text(errors="replace").strip("\n"), []).append(package)
    referenced = set()
    for text, packages in notices.items():
        used_by = " ; ".join(f"{package} {version(package)}" for package in packages)
        blocks.append((f"Avis de droit d'auteur et de licence de {packages[0]} (paquet Debian)",
                       used_by, packages, text))
        referenced |= set(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]*[A-Za-z0-9])", text))
    # The texts those notices only refer to.
    present = {name for name, *_ in blocks}
    # A text under two names (GPL is GPL-3) is given once; the first blocks give four.
    given = {os.path.realpath(COMMON / short) for short in ("LGPL-3", "GPL-3", "Apache-2.0", "CC0-1.0")}
    for short in sorted(referenced):
        name = COMMON_NAMES.get(short, short)
        real = os.path.realpath(COMMON / short)
        if name in present or real in given or not (COMMON / short).is_file():
            continue
        given.add(real)
        users = [packages[0] for text, packages in notices.items() if f"common-licenses/{short}" in text]
        blocks.append((name, "les bibliothèques dont l'avis renvoie à ce texte : " + ", ".join(users), [],
                       common_licence(short)))
        present.add(name)

    out = [HEADING, "", INTRODUCTION, ""]
    for name, used_by, packages, text in blocks:
        out += [RULE, name, "Utilisée par : " + with_libraries(used_by, packages, sonames), RULE, text, ""]
    TARGET.write_text("\n".join(out), encoding="utf-8")
    print(f"{len(blocks)} licences dans {TARGET.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
