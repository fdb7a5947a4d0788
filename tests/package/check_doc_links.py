"""Every link between the pages of an installed documentation folder resolves inside it: the
file a link names is there, and so is the heading its #anchor names (GitHub's anchors).

    check_doc_links.py FOLDER
"""

import pathlib
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def anchors(page: pathlib.Path) -> set:
    """The anchors of a page's headings, as GitHub makes them (a repeated one gets -1, -2...)."""
    made, fenced = set(), False
    for line in page.read_text().splitlines():
        fenced ^= line.startswith("```")
        heading = HEADING.match(line)
        if heading and not fenced:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
            anchor, count = slug, 0
            while anchor in made:
                count += 1
                anchor = f"{slug}-{count}"
            made.add(anchor)
    return made


folder = pathlib.Path(sys.argv[1]).resolve()
pages = sorted(folder.rglob("*.md"))
broken = []
for page in pages:
    for link in LINK.findall(page.read_text()):
        target, _, anchor = link.partition("#")
        if "://" in target or target.startswith("mailto:"):
            continue
        where = (page.parent / target).resolve() if target else page
        name = f"{page.relative_to(folder)}: {link}"
        if not where.is_relative_to(folder):
            broken.append(f"{name} leaves {folder}")
        elif not where.exists():
            broken.append(f"{name}: no such file")
        elif anchor and where.suffix == ".md" and anchor not in anchors(where):
            broken.append(f"{name}: no such heading")
if broken or not pages:
    sys.exit("\n".join(broken) or f"{folder}: no pages")
print(f"{folder}: {len(pages)} pages, every link resolves")
