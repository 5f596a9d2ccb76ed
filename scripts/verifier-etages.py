#!/usr/bin/env python3
"""Checks the floors of the areas over the #include lines of src/.

The floors are read from the block of ARCHITECTURE.md fenced as ```etages, one
floor per line from the bottom, the areas of a floor separated by blanks. A
file of an area may include its own area and the areas of lower floors only,
never a page header (`routes_*`) of another area; src/core includes only the
core. Files outside every floor (the assembly, the programs) include anything.
Prints each fault and exits 1 when there is one.
"""
import pathlib
import re
import sys

racine = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
texte = (racine / "ARCHITECTURE.md").read_text(encoding="utf-8")
bloc = re.search(r"^```etages\n(.*?)^```", texte, re.S | re.M)
if not bloc:
    sys.exit("ARCHITECTURE.md: no ```etages block")

etage = {}
for n, ligne in enumerate(l for l in bloc.group(1).splitlines() if l.strip() and not l.startswith("#")):
    for zone in ligne.split("#")[0].split():
        etage[zone] = n

inclusion = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')
fautes = []
for fichier in sorted((racine / "src").rglob("*")):
    if fichier.suffix not in (".h", ".cpp") or not fichier.is_file():
        continue
    relatif = fichier.relative_to(racine / "src")
    zone = relatif.parts[0] if len(relatif.parts) > 1 else None
    if zone not in etage:
        continue
    for numero, ligne in enumerate(fichier.read_text(encoding="utf-8").splitlines(), 1):
        m = inclusion.match(ligne)
        if not m:
            continue
        cible, nom = m.group(1), m.group(2)
        if cible == zone:
            continue
        ou = f"src/{relatif}:{numero}: includes {cible}/{nom}"
        if cible not in etage:
            fautes.append(f"{ou}, which is on no floor")
        elif zone == "core":
            fautes.append(f"{ou}: the core includes no area")
        elif etage[cible] > etage[zone]:
            fautes.append(f"{ou}, a higher floor")
        elif etage[cible] == etage[zone]:
            fautes.append(f"{ou}, an area of the same floor")
        elif pathlib.PurePath(nom).name.startswith("routes_"):
            fautes.append(f"{ou}, the pages of another area")

for f in fautes:
    print(f)
sys.exit(1 if fautes else 0)
