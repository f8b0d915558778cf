// The command table as the page sees it. The generated list is the single source of names,
// kinds and parameters; this module is the one place the rest of the front end imports it from.
//
// Until the generator has written commands.generated.ts, the shapes below stand in (types only,
// an empty list at run time) so the client compiles; the generated module replaces them.

export type ParamSpec = { readonly key: string; readonly type: string; readonly optional: boolean };
export type CommandSpec = {
  readonly name: string;
  readonly kind: 'sync' | 'async';
  readonly params: readonly ParamSpec[];
  readonly reply: 'json' | 'null' | 'optional' | 'bytes';
};

export const COMMANDS: readonly CommandSpec[] = [];
export type CommandName = string;
