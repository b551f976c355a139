#!/usr/bin/env python3
"""Writes reraderavi/src/app/texts/third_party_licences.txt, the licence list of
the information page, from the licence texts of this machine's packages
(/usr/share/common-licenses and /usr/share/doc/<package>/copyright of Debian 12)
and the icons' own LICENSE. The build never runs this: the text is committed.
Run it again after a change of the components or of their versions."""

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
    "Les bibliothèques dont ces composants dépendent à leur tour sont décrites par "
    "les avis de licence de la distribution, dans /usr/share/doc."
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


def main():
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

    expat = dep5_licence("nlohmann-json3-dev", "Expat")
    blocks = [
        ("GNU Lesser General Public License, version 3 (LGPL-3.0)",
         f"Qt {qt} ({qt_modules})",
         dep5_copyright("libqt6core6") + "\n\n" + common_licence("LGPL-3")),
        ("GNU General Public License, version 3 (GPL-3.0)",
         f"Qt {qt} (la LGPL-3.0 complète la GPL-3.0, reproduite ici)",
         common_licence("GPL-3")),
        ("Apache License, version 2.0",
         f"OpenSSL {openssl} ; libargon2 {argon2} (au choix avec la CC0 1.0)",
         dep5_copyright("libssl3") + "\n\n" + common_licence("Apache-2.0")),
        ("Creative Commons Zero 1.0 Universal (CC0-1.0)",
         f"libargon2 {argon2} (au choix avec la licence Apache 2.0)",
         dep5_copyright("libargon2-1") + "\n\n" + common_licence("CC0-1.0")),
        ("Licence ICU (Unicode, Inc., de type MIT)",
         f"ICU {icu}",
         dep5_copyright("libicu72") + "\n\n" + dep5_licence("libicu72", "MIT")),
        ("Licence curl",
         f"libcurl {curl}",
         dep5_copyright("libcurl4") + "\n\n" + dep5_licence("libcurl4", "curl")),
        ("Licence MIT (Expat)",
         f"nlohmann/json {json} ; zxcvbn-c {zxcvbn} (code et liste de mots anglais) ; "
         f"icônes Lucide {lucide} dérivées de Feather",
         dep5_copyright("nlohmann-json3-dev") + "\n" + dep5_copyright("libzxcvbn0") + "\n"
         + "Copyright (c) 2012-2016 Dan Wheeler and Dropbox, Inc.\n\n" + expat
         + "\n\n" + feather_mit),
        ("Creative Commons Attribution-ShareAlike 3.0 (CC-BY-SA-3.0)",
         f"zxcvbn-c {zxcvbn} (listes des mots de passe courants et des mots des films et séries, "
         "intégrées à la bibliothèque)",
         "Copyright (C) 2011 Mark Burnett\nCopyright (C) 2006 Wiktionary Contributors\n\n"
         + dep5_licence("libzxcvbn0", "CC-BY-SA-3.0")),
        ("Domaine public",
         f"zxcvbn-c {zxcvbn} (listes de prénoms et de noms du Bureau du recensement des États-Unis)",
         dep5_licence("libzxcvbn0", "public-domain")),
        ("ISC License",
         f"icônes Lucide {lucide} (lucide-static)",
         lucide_isc),
    ]

    out = [HEADING, "", INTRODUCTION, ""]
    for name, used_by, text in blocks:
        out += [RULE, name, "Utilisée par : " + used_by, RULE, text, ""]
    TARGET.write_text("\n".join(out), encoding="utf-8")
    print(f"{len(blocks)} licences dans {TARGET.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
