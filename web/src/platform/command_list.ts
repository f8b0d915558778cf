// The command table as the page sees it: names, kinds, parameters and reply kinds, generated from
// the same declarative table as the native registry. The rest of the front end imports it here.

export { COMMANDS, type CommandName } from './commands.generated';
