export type CorePackage = {
  name: string;
  version: string;
  authors: string | null;
  repository: string | null;
  license: string | null;
  license_file: string | null;
  description: string;
};

export type FrontendPackage = {
  name: string;
  versions: string[];
  paths: string[];
  license: string;
  author: string;
  homepage: string | null;
  description: string;
};

export type LicenceData = { core: CorePackage[]; frontend: Record<string, FrontendPackage[]> };

/** One shown entry of either list. */
export type LicenceEntry = { name: string; version: string; author: string; license: string; description: string; url: string };

// The program itself and the maker's own shell plug-in carry this author and are not listed.
const OWN_AUTHOR = "QuorvaneWorks";

export function coreEntries(core: readonly CorePackage[]): LicenceEntry[] {
  return core
    .filter((p) => p.authors !== OWN_AUTHOR)
    .map((p) => ({
      name: p.name,
      version: p.version,
      author: p.authors ?? "",
      license: p.license ?? "",
      description: p.description ?? "",
      url: p.repository ?? "",
    }));
}

export function frontendEntries(groups: Readonly<Record<string, readonly FrontendPackage[]>>): LicenceEntry[] {
  return Object.values(groups).flatMap((group) =>
    group.map((p) => ({
      name: p.name,
      version: p.versions.join(" "),
      author: p.author ?? "",
      license: p.license,
      description: p.description ?? "",
      url: p.homepage ?? "",
    })),
  );
}

/** The entries whose name, author, licence, description or address hold `filter`, in any letter case. */
export function filterEntries(entries: readonly LicenceEntry[], filter: string): LicenceEntry[] {
  const needle = filter.toLowerCase();
  if (needle === "") return [...entries];
  return entries.filter((e) =>
    [e.name, e.author, e.license, e.description, e.url].some((field) => field.toLowerCase().includes(needle)),
  );
}
