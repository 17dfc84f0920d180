/*
 * Holds the text of each shell-integration file as a raw string literal delimited by ORVEM, so the
 * quotes, backslashes and escape sequences inside reach disk exactly as written. The four zsh
 * files share one pattern for the user's file of the same name; zshenv alone reads the mark key
 * and can record a moved ZDOTDIR that the later three follow. The bash and fish texts each install
 * their hooks behind a guard variable, once per shell.
 */
#include "modules/pty/integration_scripts.h"

namespace orvem::pty {

// The key is kept only if it is exactly 32 characters, none outside 0-9 and a-f, and becomes
// ";k=<key>" so hooks can splice it straight after a mark's kind; a malformed key is still unset,
// leaving marks unkeyed. When the user's .zshenv sets ZDOTDIR, say to $HOME/.config/zsh, that
// folder is saved in _orvem_zshenv_zdotdir and zprofile, zshrc and zlogin read the user's files
// from it. ZDOTDIR is then put back and exported so zsh goes on reading the terminal's own files.
const std::string_view kZshenv = R"ORVEM(# orvem-shell-integration (zshenv)
# Read by zsh because the terminal points ZDOTDIR here. The user's own .zshenv still runs, from their
# folder (ORVEM_USER_ZDOTDIR, else HOME) and with ZDOTDIR set as the user set it while it does.
# The session's mark key is taken before anything else runs, kept in this shell only and removed from
# the environment, so that programs started from here never see it.
if [[ -n ${ORVEM_MARK_KEY+x} ]]; then
  if [[ ${#ORVEM_MARK_KEY} == 32 && $ORVEM_MARK_KEY != *[^0-9a-f]* ]]; then _orvem_k=";k=$ORVEM_MARK_KEY"; fi
  unset ORVEM_MARK_KEY
fi
_orvem_user_zdotdir=${_orvem_zshenv_zdotdir:-${ORVEM_USER_ZDOTDIR:-}}
if [[ -f ${_orvem_user_zdotdir:-$HOME}/.zshenv ]]; then
  _orvem_zdotdir=$ZDOTDIR
  if [[ -n $_orvem_user_zdotdir ]]; then ZDOTDIR=$_orvem_user_zdotdir; else unset ZDOTDIR; fi
  source "${_orvem_user_zdotdir:-$HOME}/.zshenv"
  # A .zshenv that moves ZDOTDIR says where the user's other files live (for this shell only: a zsh
  # started from it reads .zshenv again).
  if [[ -n ${ZDOTDIR:-} && $ZDOTDIR != "${_orvem_user_zdotdir:-$HOME}" ]]; then
    _orvem_zshenv_zdotdir=$ZDOTDIR
  fi
  export ZDOTDIR=$_orvem_zdotdir
  unset _orvem_zdotdir
fi
unset _orvem_user_zdotdir
:
)ORVEM";

// Same user-file pattern as zshenv without the key step: the folder is the one zshenv recorded,
// else ORVEM_USER_ZDOTDIR, else HOME. With none of them set it sources $HOME/.zprofile with
// ZDOTDIR unset, as a zsh started without the terminal would have it. A .zprofile that changes
// ZDOTDIR has that change undone when the saved value is put back. The helper variables are unset
// afterwards so they stay out of the user's interactive shell, and the closing ':' gives the file
// a zero status even when the -f test fails.
const std::string_view kZprofile = R"ORVEM(# orvem-shell-integration (zprofile)
# Read by zsh because the terminal points ZDOTDIR here. The user's own .zprofile still runs, from their
# folder (ORVEM_USER_ZDOTDIR, else HOME) and with ZDOTDIR set as the user set it while it does.
_orvem_user_zdotdir=${_orvem_zshenv_zdotdir:-${ORVEM_USER_ZDOTDIR:-}}
if [[ -f ${_orvem_user_zdotdir:-$HOME}/.zprofile ]]; then
  _orvem_zdotdir=$ZDOTDIR
  if [[ -n $_orvem_user_zdotdir ]]; then ZDOTDIR=$_orvem_user_zdotdir; else unset ZDOTDIR; fi
  source "${_orvem_user_zdotdir:-$HOME}/.zprofile"
  export ZDOTDIR=$_orvem_zdotdir
  unset _orvem_zdotdir
fi
unset _orvem_user_zdotdir
:
)ORVEM";

// After the user's .zshrc, installs a precmd hook that, before each prompt, emits D with the last
// status, then OSC 7 with host and percent-encoded directory, then A, and a preexec hook that
// emits C with the command line. $? is saved as precmd's first step, before emulate can change it.
// Example: "/tmp/a b" is sent as /tmp/a%20b. In preexec, control characters become spaces and only
// the first 256 characters are kept; in block mode a first word of clear or cls resets the spacing
// to one blank row and clears the screen at the next prompt.
const std::string_view kZshrc = R"ORVEM(# orvem-shell-integration (zshrc)
# Read by zsh because the terminal points ZDOTDIR here. The user's own .zshrc still runs, from their
# folder (ORVEM_USER_ZDOTDIR, else HOME) and with ZDOTDIR set as the user set it while it does.
_orvem_user_zdotdir=${_orvem_zshenv_zdotdir:-${ORVEM_USER_ZDOTDIR:-}}
if [[ -f ${_orvem_user_zdotdir:-$HOME}/.zshrc ]]; then
  _orvem_zdotdir=$ZDOTDIR
  if [[ -n $_orvem_user_zdotdir ]]; then ZDOTDIR=$_orvem_user_zdotdir; else unset ZDOTDIR; fi
  source "${_orvem_user_zdotdir:-$HOME}/.zshrc"
  export ZDOTDIR=$_orvem_zdotdir
  unset _orvem_zdotdir
fi
unset _orvem_user_zdotdir

# Hooks are installed once per shell: reading this file again re-reads the user's .zshrc only. The
# guard is not exported, so a zsh started from this one installs its own.
if [[ -z ${__ORVEM_HOOKS_LOADED:-} ]]; then
  __ORVEM_HOOKS_LOADED=1
  autoload -Uz +X add-zsh-hook 2>/dev/null
  zmodload -i zsh/parameter 2>/dev/null

  # Percent-encodes every byte outside [A-Za-z0-9/._~-].
  _orvem_urlencode() {
    emulate -L zsh
    setopt no_multibyte
    local LC_ALL=C
    local s=$1 out= c hex
    local -i i
    for (( i = 1; i <= $#s; i++ )); do
      c=$s[i]
      if [[ $c == [A-Za-z0-9/._~-] ]]; then
        out+=$c
      else
        printf -v hex '%%%02X' "'$c"
        out+=$hex
      fi
    done
    print -rn -- $out
  }

  _orvem_precmd() {
    local _orvem_ret=$?
    emulate -L zsh
    local k=${_orvem_k:-} stopped=
    # 128 + SIGTSTP, SIGSTOP, SIGTTIN or SIGTTOU with the current job suspended: it stopped, not failed.
    if (( _orvem_ret >= 147 && _orvem_ret <= 150 )) && [[ -n ${(M)${(v)jobstates}:#suspended:+:*} ]]; then
      stopped=';stopped'
    fi
    builtin printf '\e]133;D%s;%s%s\e\\' "$k" "$_orvem_ret" "$stopped"
    builtin printf '\e]7%s;file://%s' "$k" "$HOST"
    _orvem_urlencode "$PWD"
    builtin printf '\e\\'
    if [[ -n ${_orvem_just_cleared:-} ]]; then
      _orvem_just_cleared=
      builtin printf '\e[2J\e[H'
    fi
    if [[ -n ${ORVEM_BLOCKS:-} ]]; then
      if [[ -n ${_orvem_block_seen:-} ]]; then
        PS1=$'\n\n\n%{\e]133;B'$k$'\e\\%}'
      else
        PS1=$'\n%{\e]133;B'$k$'\e\\%}'
      fi
      RPROMPT=
    elif [[ $PS1 != *$'\e]133;B'$k$'\e\\'* ]]; then
      # Put back at every prompt: prompt frameworks rebuild PS1.
      PS1=$'%{\e]133;B'$k$'\e\\%}'$PS1
    fi
    # The prompt holds the key: an exported PS1 would hand it to every program.
    [[ ${(t)PS1} == *export* ]] && typeset -g +x PS1
    builtin printf '\e]133;A%s\e\\' "$k"
  }

  _orvem_preexec() {
    emulate -L zsh
    local cmd=$1
    if [[ -n ${ORVEM_BLOCKS:-} ]]; then
      if [[ ${cmd%% *} == (clear|cls) ]]; then
        _orvem_block_seen=
        _orvem_just_cleared=1
      else
        _orvem_block_seen=1
      fi
    fi
    cmd=${cmd//[[:cntrl:]]/ }
    builtin printf '\e]133;C%s;%s\e\\' "${_orvem_k:-}" "${cmd[1,256]}"
  }

  if (( $+functions[add-zsh-hook] )); then
    add-zsh-hook precmd _orvem_precmd
    add-zsh-hook preexec _orvem_preexec
  fi

  # Option+Right sends ESC f: stop at the end of the word, unless the user bound the key themselves.
  if zle -la emacs-forward-word 2>/dev/null && [[ "$(bindkey '^[f' 2>/dev/null)" == '"^[f" forward-word' ]]; then
    bindkey '^[f' emacs-forward-word
  fi

  if [[ -n ${ORVEM_BLOCKS:-} ]]; then
    builtin printf '\e[2J\e[H'
  fi
  _orvem_precmd
fi
:
)ORVEM";

// Same user-file pattern as zprofile; zsh reads this file last, after zshrc has installed the
// hooks, for login shells. Because the zshrc precmd hook checks PS1 at every prompt outside block
// mode, a .zlogin that replaces PS1 still gets the prompt-end mark back before the next prompt is
// drawn. Restoring ZDOTDIR here leaves the terminal's folder exported, so a zsh started later from
// this shell loads these integration files again and installs its own hooks.
const std::string_view kZlogin = R"ORVEM(# orvem-shell-integration (zlogin)
# Read by zsh because the terminal points ZDOTDIR here. The user's own .zlogin still runs, from their
# folder (ORVEM_USER_ZDOTDIR, else HOME) and with ZDOTDIR set as the user set it while it does.
_orvem_user_zdotdir=${_orvem_zshenv_zdotdir:-${ORVEM_USER_ZDOTDIR:-}}
if [[ -f ${_orvem_user_zdotdir:-$HOME}/.zlogin ]]; then
  _orvem_zdotdir=$ZDOTDIR
  if [[ -n $_orvem_user_zdotdir ]]; then ZDOTDIR=$_orvem_user_zdotdir; else unset ZDOTDIR; fi
  source "${_orvem_user_zdotdir:-$HOME}/.zlogin"
  export ZDOTDIR=$_orvem_zdotdir
  unset _orvem_zdotdir
fi
unset _orvem_user_zdotdir
:
)ORVEM";

const std::string_view kBashrc = R"ORVEM(# orvem-shell-integration (bashrc)
# Read instead of ~/.bashrc (the terminal starts bash with --rcfile). bash ignores --rcfile in a login
# shell, so the login files are read here, then the user's .bashrc. The whole file runs once per shell.
# The session's mark key is taken before anything else runs, kept in this shell only and removed from
# the environment, so that programs started from here never see it.
if [[ -n "${ORVEM_MARK_KEY+x}" ]]; then
  if [[ ${#ORVEM_MARK_KEY} == 32 && $ORVEM_MARK_KEY != *[^0-9a-f]* ]]; then _orvem_k=";k=$ORVEM_MARK_KEY"; fi
  unset ORVEM_MARK_KEY
fi
if [[ -z "${__ORVEM_HOOKS_LOADED:-}" ]]; then
  __ORVEM_HOOKS_LOADED=1

  if [ -f /etc/profile ]; then . /etc/profile; fi
  if [ -f /etc/bashrc ]; then . /etc/bashrc; fi
  if [ -f "$HOME/.bash_profile" ]; then
    . "$HOME/.bash_profile"
  elif [ -f "$HOME/.bash_login" ]; then
    . "$HOME/.bash_login"
  elif [ -f "$HOME/.profile" ]; then
    . "$HOME/.profile"
  fi
  if [ -f "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi

  # Percent-encodes every byte outside [A-Za-z0-9/._~-].
  _orvem_urlencode() {
    local LC_ALL=C
    local s="$1" out="" c hex i
    for (( i = 0; i < ${#s}; i++ )); do
      c="${s:i:1}"
      case "$c" in
        [A-Za-z0-9/._~-]) out+="$c" ;;
        *) printf -v hex '%%%02X' "'$c"; out+="$hex" ;;
      esac
    done
    printf '%s' "$out"
  }

  _orvem_precmd() {
    local _orvem_ret=$?
    local host="${HOSTNAME:-}"
    if [ -z "$host" ]; then host="$(uname -n 2>/dev/null)"; fi
    local stopped=
    # 128 + SIGTSTP, SIGSTOP, SIGTTIN or SIGTTOU with the current job stopped: it stopped, not failed.
    if (( _orvem_ret >= 147 && _orvem_ret <= 150 )) && [[ -n "$(jobs -s %+ 2>/dev/null)" ]]; then
      stopped=';stopped'
    fi
    printf '\e]133;D%s;%s%s\e\\\e]7%s;file://%s' "${_orvem_k:-}" "$_orvem_ret" "$stopped" "${_orvem_k:-}" "$host"
    _orvem_urlencode "$PWD"
    printf '\e\\'
    if [[ -n "${ORVEM_BLOCKS:-}" ]]; then
      # The key is expanded as the prompt is drawn, so the prompt's own text never holds it.
      if [[ -n "${_orvem_block_seen:-}" ]]; then
        PS1='\n\n\[\e]133;B${_orvem_k:-}\e\\\]'
      else
        PS1='\n\[\e]133;B${_orvem_k:-}\e\\\]'
      fi
    elif [[ -z "${__ORVEM_PS1_INJECTED:-}" ]]; then
      PS1='\[\e]133;B${_orvem_k:-}\e\\\]'"${PS1:-}"
      __ORVEM_PS1_INJECTED=1
    fi
    printf '\e]133;A%s\e\\' "${_orvem_k:-}"
    # The user's own prompt commands and PS1 run after this and must see the command's status.
    return "$_orvem_ret"
  }

  if [[ ":${PROMPT_COMMAND:-}:" != *":_orvem_precmd:"* ]]; then
    PROMPT_COMMAND="_orvem_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}"
  fi

  # PS0 is expanded (never executed) just before each command: bash 4.4 and later. It is printed as it
  # stands, so no \[ \] here; and its backslashes go through one more round of quote removal.
  if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && ${BASH_VERSINFO[1]:-0} >= 4) )); then
    if [[ -n "${ORVEM_BLOCKS:-}" ]]; then
      # The subscript of the never-set array is evaluated for its side effect and yields nothing.
      PS0='\e]133;C${_orvem_k:-}\e\\\\${_orvem_noop[_orvem_block_seen=1]:-}'"${PS0:-}"
    else
      PS0='\e]133;C${_orvem_k:-}\e\\\\'"${PS0:-}"
    fi
  fi

  _orvem_precmd
fi
:
)ORVEM";

// Does nothing unless ORVEM_TERMINAL is set. The wrapper fish_prompt emits D, OSC 7 and A before
// the prompt and B after it, and restores the saved status just before calling the user's prompt
// so it sees the command's result. __orvem_capture_user_prompt skips the copy when fish_prompt
// already mentions __orvem_user_prompt, so the second install after config.fish keeps the user's
// prompt instead of copying the wrapper onto itself. Paths are escaped piece by piece: "/a b/c"
// splits into "", "a b" and "c" and rejoins as /a%20b/c.
const std::string_view kFish = R"ORVEM(# orvem-shell-integration (fish)
# Loaded by every fish the user starts; it acts only in the terminal's own shells (ORVEM_TERMINAL),
# once per shell. The terminal runs __orvem_install_prompt again after config.fish, so a prompt that
# config.fish sets up is wrapped too.
if set -q ORVEM_TERMINAL; and not set -q __ORVEM_HOOKS_LOADED
    set -g __ORVEM_HOOKS_LOADED 1

    # The session's mark key, kept in this shell only and removed from the environment, so that
    # programs started from here never see it.
    set -g __orvem_k ''
    if set -q ORVEM_MARK_KEY
        if string match -qr -- '^[0-9a-f]{32}$' "$ORVEM_MARK_KEY"
            set -g __orvem_k ";k=$ORVEM_MARK_KEY"
        end
        set -eg ORVEM_MARK_KEY
    end

    function fish_greeting
    end

    set -g __ORVEM_HOST (uname -n 2>/dev/null)
    if test -z "$__ORVEM_HOST"
        set -g __ORVEM_HOST localhost
    end

    # Escapes each piece between slashes; the slashes stay as they are.
    function __orvem_urlencode_path --argument-names path
        set -l out
        for piece in (string split -- / $path)
            if test -n "$piece"
                set -a out (string escape --style=url -- $piece)
            else
                set -a out ''
            end
        end
        string join -- / $out
    end

    function __orvem_restore_status
        return $argv[1]
    end

    function __orvem_capture_user_prompt
        functions -q fish_prompt; or return
        # Already the wrapper: keep the copy made earlier.
        if string match -q -- '*__orvem_user_prompt*' (functions fish_prompt)
            return
        end
        functions -e __orvem_user_prompt 2>/dev/null
        functions -c fish_prompt __orvem_user_prompt
    end

    function __orvem_install_prompt
        __orvem_capture_user_prompt
        if set -q ORVEM_BLOCKS
            function fish_right_prompt
            end
            function fish_greeting
            end
        end
        function fish_prompt
            set -l __orvem_status $status
            set -l stopped ''
            # 128 + SIGTSTP, SIGSTOP, SIGTTIN or SIGTTOU with a job stopped: it stopped, not failed.
            if test $__orvem_status -ge 147 -a $__orvem_status -le 150
                and string match -qr -- '\tstopped\t' (jobs 2>/dev/null)[1]
                set stopped ';stopped'
            end
            printf '\e]133;D%s;%d%s\e\\\\' "$__orvem_k" $__orvem_status "$stopped"
            printf '\e]7%s;file://%s%s\e\\\\' "$__orvem_k" $__ORVEM_HOST (__orvem_urlencode_path $PWD)
            printf '\e]133;A%s\e\\\\' "$__orvem_k"
            if set -q ORVEM_BLOCKS
                if set -q __orvem_block_seen
                    printf '\n\n'
                else
                    printf '\n'
                end
                printf '\e]133;B%s\e\\\\' "$__orvem_k"
                return
            end
            if functions -q __orvem_user_prompt
                # Right before the call: the test above has a status of its own.
                __orvem_restore_status $__orvem_status
                __orvem_user_prompt
            else
                printf '%s > ' (prompt_pwd)
            end
            printf '\e]133;B%s\e\\\\' "$__orvem_k"
        end
    end

    __orvem_install_prompt

    function __orvem_preexec --on-event fish_preexec
        set -g __orvem_block_seen 1
        set -l cmd (string replace -ra -- '[\x00-\x1f\x7f]' ' ' $argv | string join ' ')
        printf '\e]133;C%s;%s\e\\\\' "$__orvem_k" (string sub -l 256 -- "$cmd")
    end
end
)ORVEM";

}  // namespace orvem::pty
