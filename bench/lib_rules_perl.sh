# shellcheck shell=bash
# Sourced by the benchmark scripts: the rules of a rule file of bench/whole_run_rules translated
# into a perl program that applies them in byte mode, for perl -0777 -p.
#
# One s~~~g per rule, in file order. Patterns are taken as they are (they hold no ~ @ $);
# in replacements $N becomes ${N}, so that a following letter or digit cannot extend the variable.
# A plain-text rule becomes a pattern and replacement with every other character escaped.
#
# rules_to_perl RULES_FILE: sets perl_program to the program, and regex_rules and replace_rules
# to the number of rules of each kind in the file. A rule it cannot translate ends the script
# (set -e) after perl's message; a program with another number of rules than the file calls
# the sourcing script's fail.
rules_to_perl() {
  local rules_file=$1
  perl_program=$(perl -ne '
    next if /^\s*(?:\/\/.*)?$/ || /^\s*ruleset\s+"[^"]*"\s*\{\s*$/ || /^\s*\}\s*$/;
    /^\s*(regex|replace)\s+`([^`]*)`\s+`([^`]*)`\s*$/ or die "rules: line $. is not kind `pattern` `replacement`: $_";
    my ($kind, $pattern, $replacement) = ($1, $2, $3);
    my $literal = sub { my $s = shift; $s =~ s/([^A-Za-z0-9_])/\\$1/g; $s };
    if ($kind eq "regex") {
      die "rules: line $.: pattern holds ~, \@ or \$\n" if $pattern =~ /[~\@\$]/;
      die "rules: line $.: replacement uses \$ other than \$1..\$9 and \$&\n" if $replacement =~ /\$(?![1-9&])|\$[1-9][0-9]/;
      die "rules: line $.: [, { or -> after \$N or \$& would be read by perl as part of it\n" if $replacement =~ /\$[1-9&](?:\[|\{|->)/;
      $replacement =~ s/([\\\@~])/\\$1/g;
      $replacement =~ s/\$([1-9])/\${$1}/g;
      print "s~$pattern~$replacement~g;\n";
    } else {
      print "s~", $literal->($pattern), "~", $literal->($replacement), "~g;\n";
    }
  ' "$rules_file")
  regex_rules=$(grep -c '^[[:space:]]*regex[[:space:]]' "$rules_file")
  replace_rules=$(grep -c '^[[:space:]]*replace[[:space:]]' "$rules_file")
  local perl_rules
  perl_rules=$(grep -c '^s~' <<< "$perl_program")
  [ "$perl_rules" -eq $((regex_rules + replace_rules)) ] ||
    fail "perl program has $perl_rules rules, the rule file $((regex_rules + replace_rules))"
}
