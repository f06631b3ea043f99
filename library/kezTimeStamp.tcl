# kezTimeStamp.tcl --
#
#	The zone names that the date parser knows.  Each element of
#	kez::timezones maps a zone name, as people write it, to a list of two
#	offsets east of UTC: the standard offset and the daylight-saving offset
#	(used when the text also says DST).  An offset is an optional sign and
#	hh, hhmm or hhmmss; colons are ignored.  Names that already denote
#	daylight time (EDT, CEST, ...) carry that offset in both places.
#
#	Several abbreviations are ambiguous around the world (CST, IST, BST,
#	...); the table takes the most common reading.  No name here may be a
#	prefix of a month or weekday name (MAR, SAT, ...): zone names are looked
#	up first and would hide the date.

namespace eval ::kez {
    variable timezones
    array set timezones {
	UTC	{+00:00 +00:00}
	UT	{+00:00 +00:00}
	GMT	{+00:00 +00:00}
	Z	{+00:00 +00:00}
	ZULU	{+00:00 +00:00}

	A	{+01:00 +01:00}
	B	{+02:00 +02:00}
	C	{+03:00 +03:00}
	D	{+04:00 +04:00}
	E	{+05:00 +05:00}
	F	{+06:00 +06:00}
	G	{+07:00 +07:00}
	H	{+08:00 +08:00}
	I	{+09:00 +09:00}
	K	{+10:00 +10:00}
	L	{+11:00 +11:00}
	M	{+12:00 +12:00}
	N	{-01:00 -01:00}
	O	{-02:00 -02:00}
	P	{-03:00 -03:00}
	Q	{-04:00 -04:00}
	R	{-05:00 -05:00}
	S	{-06:00 -06:00}
	T	{-07:00 -07:00}
	U	{-08:00 -08:00}
	V	{-09:00 -09:00}
	W	{-10:00 -10:00}
	X	{-11:00 -11:00}
	Y	{-12:00 -12:00}

	NST	{-03:30 -02:30}
	NDT	{-02:30 -02:30}
	AST	{-04:00 -03:00}
	ADT	{-03:00 -03:00}
	EST	{-05:00 -04:00}
	EDT	{-04:00 -04:00}
	CST	{-06:00 -05:00}
	CDT	{-05:00 -05:00}
	MST	{-07:00 -06:00}
	MDT	{-06:00 -06:00}
	PST	{-08:00 -07:00}
	PDT	{-07:00 -07:00}
	AKST	{-09:00 -08:00}
	AKDT	{-08:00 -08:00}
	HST	{-10:00 -09:00}
	HDT	{-09:00 -09:00}
	SST	{-11:00 -11:00}
	CHST	{+10:00 +10:00}
	BRT	{-03:00 -03:00}
	ART	{-03:00 -03:00}
	CLT	{-04:00 -03:00}
	CLST	{-03:00 -03:00}

	WET	{+00:00 +01:00}
	WEST	{+01:00 +01:00}
	BST	{+01:00 +01:00}
	IST	{+05:30 +05:30}
	CET	{+01:00 +02:00}
	CEST	{+02:00 +02:00}
	MET	{+01:00 +02:00}
	MEST	{+02:00 +02:00}
	MEZ	{+01:00 +02:00}
	MESZ	{+02:00 +02:00}
	EET	{+02:00 +03:00}
	EEST	{+03:00 +03:00}
	MSK	{+03:00 +03:00}
	TRT	{+03:00 +03:00}
	WAT	{+01:00 +01:00}
	CAT	{+02:00 +02:00}
	EAT	{+03:00 +03:00}
	SAST	{+02:00 +02:00}

	GST	{+04:00 +04:00}
	PKT	{+05:00 +05:00}
	NPT	{+05:45 +05:45}
	ICT	{+07:00 +07:00}
	WIB	{+07:00 +07:00}
	WITA	{+08:00 +08:00}
	WIT	{+09:00 +09:00}
	HKT	{+08:00 +08:00}
	SGT	{+08:00 +08:00}
	PHT	{+08:00 +08:00}
	MYT	{+08:00 +08:00}
	AWST	{+08:00 +08:00}
	JST	{+09:00 +09:00}
	KST	{+09:00 +09:00}
	ACST	{+09:30 +10:30}
	ACDT	{+10:30 +10:30}
	AEST	{+10:00 +11:00}
	AEDT	{+11:00 +11:00}
	LHST	{+10:30 +11:00}
	NZST	{+12:00 +13:00}
	NZDT	{+13:00 +13:00}
    }
}
