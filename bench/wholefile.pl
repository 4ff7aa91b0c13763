#!/usr/bin/perl
# The whole-file approach to the placeholder block, as package relocators
# take it: read the file into memory at once, find the block by its tail,
# and for a change write the record into the copy and the whole file back.
#
#   wholefile.pl show FILE
#   wholefile.pl modify FILE FIELD...
use strict;
use warnings;

my $area = 2592;  # bytes of the record area in front of the tail
# The block is 256 slots of 32 characters, numbered in hex, the last one
# without its closing '_'; the tail begins with slot 0x51.
my $tail = join '', map { sprintf 'VORLAXEN_INSTALLER_REPLACE_%04x_', $_ } 0x51 .. 0xff;
chop $tail;

my ($mode, $file, @fields) = @ARGV;
die "usage: $0 show FILE | modify FILE FIELD...\n"
  unless defined $file && ($mode eq 'show' || ($mode eq 'modify' && @fields));
open(my $fh, $mode eq 'show' ? '<' : '+<', $file) or die "$file: $!\n";
binmode $fh;
my $size = -s $fh;
my $data = '';
my $got = 0;
while ($got < $size) {
  my $n = sysread($fh, $data, $size - $got, $got);
  die "$file: $!\n" unless defined $n;
  last if $n == 0;
  $got += $n;
}
my $at = index($data, $tail);
die "$file: no block found\n" if $at < $area;
my $start = $at - $area;
if ($mode eq 'show') {
  my @record = split /\0/, substr($data, $start, $area);
  print "$file:\n";
  print "  '$_'\n" for @record[0 .. 5];
  exit 0;
}
my $record = join("\0", @fields) . "\0";
die "$file: record too long\n" if length($record) > $area;
substr($data, $start, length $record) = $record;
sysseek($fh, 0, 0) or die "$file: $!\n";
my $put = 0;
while ($put < length $data) {
  my $n = syswrite($fh, $data, length($data) - $put, $put);
  die "$file: $!\n" unless defined $n;
  $put += $n;
}
close($fh) or die "$file: $!\n";
