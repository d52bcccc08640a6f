"""Writes the package's constants module from the enumerations of the
public headers: every enumerator kxNAME of a typedef enum becomes NAME."""
import re
import sys


def enumerators(text):
    for body in re.findall(r"typedef\s+enum\s+\w*\s*\{(.*?)\}", text, re.S):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        value = -1
        for item in body.split(","):
            item = item.strip()
            if not item:
                continue
            name, _, expr = item.partition("=")
            name = name.strip()
            expr = expr.strip()
            if expr:
                if not re.fullmatch(r"[0-9xXa-fA-F\s<>|()+-]+", expr):
                    raise ValueError(f"enumerator {name}: unsupported value '{expr}'")
                value = eval(expr, {"__builtins__": {}})  # integer literals and shifts
            else:
                value += 1
            yield name, value


def main(out, headers):
    lines = ['"""Enumerations of the engine, generated from its headers."""', ""]
    for header in headers:
        with open(header, encoding="utf-8") as f:
            for name, value in enumerators(f.read()):
                if name.startswith("kx"):
                    lines.append(f"{name[2:]} = {value}")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
