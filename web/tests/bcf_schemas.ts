// Which BCF 2.1 schema file checks an archive entry, by the entry's name; null for entries no
// schema covers (snapshots).

export function bcfSchemaOf(name: string): string | null {
  if (name === 'bcf.version') return 'version.xsd';
  if (name === 'project.bcfp') return 'project.xsd';
  if (name.endsWith('.bcf')) return 'markup.xsd';
  if (name.endsWith('.bcfv')) return 'visinfo.xsd';
  return null;
}
