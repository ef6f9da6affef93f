// Writes the licences page's two lists: the front end's packages from package-lock.json (those the bundle
// ships, not the build tools) and the core's libraries from the Debian packages scripts/install-deps installs.
// Usage: node tools/licences/gen-licences.mjs <root> <output.json>. The output is rewritten only when it changes.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// Packages install-deps names for building and testing only; the program does not link them.
const BUILD_ONLY = new Set([
  "libclang-rt-16-dev",
  "libgtest-dev",
  "libgmock-dev",
  "libbenchmark-dev",
  "libcpp-httplib-dev",
  "libprotobuf-dev",
]);

// The order the page shows the licence groups in; groups not named here follow in the order they appear.
const GROUP_ORDER = [
  "MIT",
  "Apache-2.0",
  "LGPL-3.0-or-later",
  "(MIT OR Apache-2.0)",
  "Apache-2.0 OR MIT",
  "MIT OR Apache-2.0",
  "ISC",
  "CC-BY-4.0",
  "BSD-2-Clause",
  "BSD-3-Clause",
  "0BSD",
];

// Debian's short licence names where they differ from SPDX.
const SPDX = {
  Expat: "MIT",
  "BSD-2-clause": "BSD-2-Clause",
  "BSD-3-clause": "BSD-3-Clause",
  "BSD-4-clause": "BSD-4-Clause",
  "GPL-2": "GPL-2.0-only",
  "GPL-2+": "GPL-2.0-or-later",
  "GPL-3": "GPL-3.0-only",
  "GPL-3+": "GPL-3.0-or-later",
  "LGPL-2": "LGPL-2.0-only",
  "LGPL-2+": "LGPL-2.0-or-later",
  "LGPL-2.1": "LGPL-2.1-only",
  "LGPL-2.1+": "LGPL-2.1-or-later",
  "LGPL-3": "LGPL-3.0-only",
  "LGPL-3+": "LGPL-3.0-or-later",
  "Apache-2.0": "Apache-2.0",
  "BSL-1.0": "BSL-1.0",
  Boost: "BSL-1.0",
  "curl": "curl",
  "Zlib": "Zlib",
  "zlib": "Zlib",
  "ISC": "ISC",
  "MIT": "MIT",
};

/** The words of the PKGS=( ... ) list of install-deps, comments dropped. */
export function installDepsPackages(text) {
  const start = text.indexOf("PKGS=(");
  if (start < 0) return [];
  const end = text.indexOf(")", start);
  return text
    .slice(start + "PKGS=(".length, end)
    .split("\n")
    .map((line) => line.replace(/#.*/, ""))
    .flatMap((line) => line.split(/\s+/))
    .filter(Boolean);
}

/** The libraries of that list the program links: the -dev packages but the build-only ones. */
export function programLibraries(packages) {
  return packages.filter((name) => name.endsWith("-dev") && !BUILD_ONLY.has(name));
}

function spdx(name) {
  return SPDX[name] ?? name;
}

/** The licence of a machine-readable copyright file's "Files: *" paragraph, as an SPDX expression. */
export function copyrightLicence(text) {
  const paragraphs = text.split(/\n\s*\n/);
  const all = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p)) ?? paragraphs.find((p) => /^License:/m.test(p));
  const match = all?.match(/^License:\s*(.+)$/m);
  if (!match) return null;
  return match[1]
    .trim()
    .split(/\s+(or|and)\s+/i)
    .map((part, i) => (i % 2 === 1 ? part.toUpperCase() : spdx(part.replace(/,$/, ""))))
    .join(" ");
}

function copyrightHolders(text) {
  const match = text.match(/^Upstream-Contact:\s*(.+)$/m) ?? text.match(/^Files:\s*\*\s*\nCopyright:\s*(.+)$/m);
  return match ? match[1].trim() : null;
}

function dpkg(name) {
  try {
    const out = execFileSync(
      "dpkg-query",
      ["-W", "-f", "${source:Package}\t${Version}\t${Homepage}\t${binary:Summary}", name],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
    );
    const [source, version, homepage, summary] = out.split("\t");
    return { source, version, homepage: homepage || null, summary: summary || "" };
  } catch {
    return null;
  }
}

function corePackage(name) {
  const info = dpkg(name);
  const copyright = `/usr/share/doc/${name}/copyright`;
  const text = existsSync(copyright) ? readFileSync(copyright, "utf8") : "";
  return {
    name: info?.source ?? name,
    version: info?.version ?? "",
    authors: text ? copyrightHolders(text) : null,
    repository: info?.homepage ?? null,
    license: text ? copyrightLicence(text) : null,
    license_file: null,
    description: info?.summary ?? "",
  };
}

// Two -dev packages of one source (WebKitGTK's) are one library.
function uniqueByName(records) {
  const seen = new Set();
  return records.filter((r) => !seen.has(r.name) && seen.add(r.name));
}

function authorText(author) {
  if (!author) return "";
  return typeof author === "string" ? author : String(author.name ?? "");
}

/** The shipped packages of a package-lock.json (v2/v3), grouped by licence in the page's order. */
export function frontendGroups(lock, readManifest = () => null) {
  const byKey = new Map();
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (path === "" || entry.dev || entry.link) continue;
    const name = entry.name ?? path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    const manifest = readManifest(path) ?? {};
    const license = String(entry.license ?? manifest.license ?? "UNKNOWN");
    const key = `${license}\u0000${name}`;
    const known = byKey.get(key);
    if (known) {
      if (!known.versions.includes(entry.version)) known.versions.push(entry.version);
      known.paths.push(path);
      continue;
    }
    byKey.set(key, {
      name,
      versions: [entry.version],
      paths: [path],
      license,
      author: authorText(manifest.author),
      homepage: manifest.homepage ?? null,
      description: manifest.description ?? "",
    });
  }
  const groups = {};
  const licences = [...new Set([...byKey.values()].map((p) => p.license))];
  const ordered = [...GROUP_ORDER.filter((l) => licences.includes(l)), ...licences.filter((l) => !GROUP_ORDER.includes(l))];
  for (const licence of ordered) {
    groups[licence] = [...byKey.values()]
      .filter((p) => p.license === licence)
      .sort((a, b) => a.name.localeCompare(b.name));
  }
  return groups;
}

function main(root, output) {
  const frontend = join(root, "frontend");
  const lock = JSON.parse(readFileSync(join(frontend, "package-lock.json"), "utf8"));
  const version = JSON.parse(readFileSync(join(frontend, "package.json"), "utf8")).version ?? "";
  const readManifest = (path) => {
    try {
      return JSON.parse(readFileSync(join(frontend, path, "package.json"), "utf8"));
    } catch {
      return null;
    }
  };
  const libraries = programLibraries(installDepsPackages(readFileSync(join(root, "scripts/install-deps"), "utf8")));
  const core = [
    {
      name: "tarvelin",
      version,
      authors: "QuorvaneWorks",
      repository: null,
      license: null,
      license_file: null,
      description: "The program itself",
    },
    ...uniqueByName(libraries.map(corePackage)),
  ];
  const text = `${JSON.stringify({ core, frontend: frontendGroups(lock, readManifest) }, null, 1)}\n`;
  if (existsSync(output) && readFileSync(output, "utf8") === text) return;
  writeFileSync(output, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [root, output] = process.argv.slice(2);
  if (!root || !output) {
    console.error("usage: gen-licences.mjs <root> <output.json>");
    process.exit(2);
  }
  main(root, output);
}
