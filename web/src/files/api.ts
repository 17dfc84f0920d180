// The back end's file commands as the files panel uses them.
import { invoke, listen } from '../lib/bridge.ts';
import type { DirEntry } from './tree_model.ts';
import type { GrepHit } from './paths.ts';

export const readDir = (path: string, showHidden: boolean) =>
  invoke<DirEntry[]>('fs_read_dir', { path, showHidden, gitDecorations: true });
export const listSubdirs = (path: string, showHidden: boolean) => invoke<string[]>('list_subdirs', { path, showHidden });
export const canonicalize = (path: string) => invoke<string>('fs_canonicalize', { path });
export const authorize = (path: string) => invoke<string>('workspace_authorize', { path });
export const currentDir = () => invoke<string>('workspace_current_dir');
export const stat = (path: string) => invoke<{ size: number; mtime: number; kind: 'dir' | 'file' }>('fs_stat', { path });
export const createFile = (path: string) => invoke<null>('fs_create_file', { path });
export const createDir = (path: string) => invoke<null>('fs_create_dir', { path });
export const rename = (from: string, to: string) => invoke<null>('fs_rename', { from, to });
export const copyInto = (sources: string[], destDir: string) => invoke<null>('fs_copy', { sources, destDir });
export const trash = (path: string) => invoke<null>('fs_delete', { path });
export const watchAdd = (paths: string[]) => invoke<null>('fs_watch_add', { paths });
export const watchRemove = (paths: string[]) => invoke<null>('fs_watch_remove', { paths });
export const reveal = (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path });
export const onChanged = (fn: (paths: string[]) => void) => listen<{ paths: string[] }>('fs:changed', (p) => fn(p?.paths ?? []));

export interface SearchHit {
  path: string;
  rel: string;
  name: string;
  is_dir: boolean;
}
export const search = (root: string, query: string, limit: number, showHidden: boolean) =>
  invoke<{ hits: SearchHit[]; truncated: boolean }>('fs_search', { root, query, limit, showHidden });
export const listFiles = (root: string, limit: number, maxDepth: number, showHidden: boolean) =>
  invoke<{ files: string[]; truncated: boolean }>('fs_list_files', { root, limit, maxDepth, showHidden });
export const grepInteractive = (pattern: string, root: string, maxResults: number) =>
  invoke<{ hits: GrepHit[]; truncated: boolean; files_scanned: number }>('fs_grep_interactive', { pattern, root, maxResults });
export const glob = (pattern: string, root: string, maxResults: number) =>
  invoke<{ hits: { path: string; rel: string }[]; truncated: boolean }>('fs_glob', { pattern, root, maxResults });
export const readFile = (path: string) =>
  invoke<{ kind: 'text'; content: string; size: number } | { kind: 'binary' | 'toolarge'; size: number; limit?: number }>('fs_read_file', { path });
export const writeTempImage = (base64: string, mediaType: string) => invoke<string>('fs_write_temp_image', { base64, mediaType });
