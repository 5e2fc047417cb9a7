#!/usr/bin/perl
# clear-qt-prefix.pl PROGRAM: a static Qt keeps the folder it was installed into (where it looks
# for plugins and translations) in a padded string that installers may rewrite. In a program
# for other machines that folder means nothing, so it becomes /qt, a folder no desktop has (the
# name the Qt build gives its own source paths), padded to the same length.
use strict;
use warnings;

my ($file) = @ARGV;
die "usage: $0 PROGRAM\n" unless defined $file;
open(my $fh, '+<:raw', $file) or die "$file: $!\n";
my $data = do { local $/; <$fh> };
my $count = ($data =~ s/(qt_prfxpath=)([^\0]{3,})/$1 . '\/qt' . ("\0" x (length($2) - 3))/ge);
die "$file: no Qt prefix found\n" unless $count;
seek($fh, 0, 0) or die "$file: $!\n";
print $fh $data or die "$file: $!\n";
close($fh) or die "$file: $!\n";
